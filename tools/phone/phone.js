#!/usr/bin/env node
'use strict';
// Phone simulator: plays the phone app, which writes focus sessions into "block_sessions"
// with the official Supabase client. Prints JSON on stdout; errors as JSON on stderr.
const { parseArgs } = require('node:util');
const { makeClient, LOCAL_URL, LOCAL_ANON_KEY, DEMO_EMAIL, DEMO_PASSWORD } = require('./client.js');

const USAGE = `usage: phone.js [--url URL] [--key KEY] [--email E] [--password P] <command> [options]

commands:
  start  [--domains a.com,b.com] [--focus NAME] [--block-on-mac true|false]   start a session
  update [--id SESSION] --domains a.com,b.com                                change its domains
  end    [--id SESSION]                                                      end it (default: all active)
  list                                                                       the active sessions

Without --id, update acts on the newest active session. Defaults: the local stand-in
(${LOCAL_URL}) and its demo account (${DEMO_EMAIL}).`;

class UsageError extends Error {}

function parse(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      url: { type: 'string', default: process.env.HALVO_BACKEND_URL || LOCAL_URL },
      key: { type: 'string', default: process.env.HALVO_BACKEND_KEY || LOCAL_ANON_KEY },
      email: { type: 'string', default: DEMO_EMAIL },
      password: { type: 'string', default: DEMO_PASSWORD },
      domains: { type: 'string' },
      focus: { type: 'string' },
      'block-on-mac': { type: 'string', default: 'true' },
      id: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) return { help: true };
  if (positionals.length !== 1) throw new UsageError('give exactly one command');
  const command = positionals[0];
  if (!['start', 'update', 'end', 'list'].includes(command)) throw new UsageError(`unknown command ${command}`);
  if (!['true', 'false'].includes(values['block-on-mac'])) throw new UsageError('--block-on-mac takes true or false');
  if (command === 'update' && values.domains === undefined) throw new UsageError('update needs --domains');
  return { command, ...values };
}

function domainList(text) {
  if (text === undefined) return [];
  return text.split(',').map((d) => d.trim()).filter((d) => d.length > 0);
}

const SESSION_COLUMNS = 'id, user_id, is_active, block_on_mac, start_time, end_time, mac_blocked_domains, mac_focus_name';

function check({ data, error }, what) {
  if (error) throw Object.assign(new Error(`${what}: ${error.message}`), { details: error });
  return data;
}

async function newestActiveId(client, userId) {
  const rows = check(await client.from('block_sessions').select('id').eq('user_id', userId).eq('is_active', true)
    .order('start_time', { ascending: false }).limit(1), 'finding the active session');
  if (rows.length === 0) throw new Error('no active session');
  return rows[0].id;
}

async function run(options) {
  const client = makeClient(options.url, options.key, { autoRefreshToken: false });
  const signedIn = check(await client.auth.signInWithPassword({ email: options.email, password: options.password }),
    'sign-in');
  const userId = signedIn.user.id;
  const sessions = () => client.from('block_sessions');
  switch (options.command) {
    case 'start':
      return check(await sessions().insert({
        user_id: userId,
        is_active: true,
        block_on_mac: options['block-on-mac'] === 'true',
        mac_blocked_domains: domainList(options.domains),
        mac_focus_name: options.focus ?? null,
        start_time: new Date().toISOString(),
      }).select(SESSION_COLUMNS).single(), 'starting the session');
    case 'update': {
      const id = options.id ?? await newestActiveId(client, userId);
      return check(await sessions().update({ mac_blocked_domains: domainList(options.domains),
        updated_at: new Date().toISOString() }).eq('id', id).select(SESSION_COLUMNS).single(), 'updating the session');
    }
    case 'end': {
      let query = sessions().update({ is_active: false, end_time: new Date().toISOString(),
        updated_at: new Date().toISOString() }).eq('user_id', userId).eq('is_active', true);
      if (options.id) query = query.eq('id', options.id);
      const ended = check(await query.select(SESSION_COLUMNS), 'ending the session');
      if (options.id && ended.length === 0) throw new Error(`no active session ${options.id}`);
      return ended;
    }
    default:
      return check(await sessions().select(SESSION_COLUMNS).eq('user_id', userId).eq('is_active', true)
        .order('start_time'), 'listing sessions');
  }
}

async function main() {
  let options;
  try {
    options = parse(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${JSON.stringify({ error: e.message })}\n${USAGE}\n`);
    return 2;
  }
  if (options.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  try {
    process.stdout.write(`${JSON.stringify(await run(options), null, 2)}\n`);
    return 0;
  } catch (e) {
    process.stderr.write(`${JSON.stringify({ error: e.message, details: e.details })}\n`);
    return 1;
  }
}

main().then((code) => { process.exitCode = code; });

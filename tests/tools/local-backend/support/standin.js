'use strict';
// Starts a fresh halvo-local-backend for one test file: its own temporary data directory,
// a free port, and a clean stop afterwards (also when a test fails). The stand-in's own
// exit status is checked, so a crash or a sanitizer report at shutdown fails the file.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { createRequire } = require('node:module');

const sourceDir = process.env.HALVO_SOURCE_DIR || path.resolve(__dirname, '../../../..');
const binaryDir = process.env.HALVO_BINARY_DIR || path.join(sourceDir, 'build/dev');
const binary = process.env.HALVO_LOCAL_BACKEND
  || path.join(binaryDir, 'tools/local-backend/halvo-local-backend');

// The phone simulator's node_modules hold the pinned official client.
const phoneRequire = createRequire(path.join(sourceDir, 'tools/phone/package.json'));
const phone = phoneRequire('./client.js');

// options.dataDir reuses a directory the caller owns (and removes); otherwise a fresh
// temporary one is made and removed at stop.
async function startStandIn(extraArgs = [], options = {}) {
  const ownDir = !options.dataDir;
  const dataDir = options.dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), `halvo-standin-${process.pid}-`));
  if (ownDir) fs.chmodSync(dataDir, 0o711);   // PostgreSQL may run as another account (when root)
  const child = spawn(binary, ['--port', '0', '--data-dir', path.join(dataDir, 'data'), '--stop-with-parent',
    ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(JSON.parse(line)));
    exited.then(({ code }) => reject(new Error(`stand-in exited (${code}) before ready:\n${stderr}`)));
  });
  const pidFile = path.join(dataDir, 'data/pgdata/postmaster.pid');
  const postgresPid = Number(fs.readFileSync(pidFile, 'utf8').split('\n')[0]);
  let stopped = null;
  const stop = () => {
    stopped ??= (async () => {
      child.kill('SIGTERM');
      const { code, signal } = await exited;
      let postgresAlive = true;
      try { process.kill(postgresPid, 0); } catch { postgresAlive = false; }
      if (ownDir) fs.rmSync(dataDir, { recursive: true, force: true });
      if (code !== 0) throw new Error(`stand-in ended with ${code ?? signal}:\n${stderr}`);
      if (postgresAlive) throw new Error(`the stand-in left PostgreSQL (pid ${postgresPid}) running`);
    })();
    return stopped;
  };
  process.once('exit', () => { if (child.exitCode === null) child.kill('SIGTERM'); });
  return { ...ready, dataDir, postgresPid, stop, stderr: () => stderr };
}

// POST to a /_test control with the service key.
async function control(standIn, name, body = {}) {
  const res = await fetch(`${standIn.url}/_test/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${standIn.serviceKey}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`control ${name}: ${res.status} ${await res.text()}`);
  return res.json();
}

// Creates a confirmed user through the admin endpoint and returns { id, email, password }.
async function createUser(standIn, email, password = 'secret-password-1') {
  const res = await fetch(`${standIn.url}/auth/v1/admin/users`, {
    method: 'POST',
    headers: { apikey: standIn.serviceKey, Authorization: `Bearer ${standIn.serviceKey}`,
      'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, email_confirm: true }),
  });
  if (res.status !== 200) throw new Error(`create user: ${res.status} ${await res.text()}`);
  const user = await res.json();
  return { id: user.id, email, password };
}

async function signedInClient(standIn, email, password, options) {
  const client = phone.makeClient(standIn.url, standIn.anonKey, options);
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return { client, session: data.session, userId: data.session.user.id };
}

// Resolves with the first value the predicate accepts among those pushed to the returned
// collector, or rejects after timeoutMs.
function collector() {
  const items = [];
  const waiters = [];
  return {
    items,
    push(item) {
      items.push(item);
      for (const w of [...waiters]) if (w.match(item)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(item); }
    },
    next(match, timeoutMs = 10000, what = 'event') {
      const found = items.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { match, resolve: (item) => { clearTimeout(timer); resolve(item); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`timed out waiting for ${what}; seen: ${JSON.stringify(items).slice(0, 800)}`));
        }, timeoutMs);
        waiters.push(w);
      });
    },
  };
}

// Follows the user's sessions like the desktop app: channel "mac-sessions-<UUID>", changes of
// their block_sessions rows with the upper-case identifier in the filter. Resolves once
// subscribed; statuses are { status, err } in arrival order.
async function followSessions(client, userId, { filterId = userId.toUpperCase(), event = '*' } = {}) {
  const events = collector();
  const statuses = collector();
  const system = collector();
  const channel = client.channel(`mac-sessions-${filterId}`)
    .on('postgres_changes', { event, schema: 'public', table: 'block_sessions', filter: `user_id=eq.${filterId}` },
      (change) => events.push(change))
    .on('system', {}, (message) => system.push(message))
    .subscribe((status, err) => statuses.push({ status, err: err?.message }));
  await statuses.next((s) => s.status === 'SUBSCRIBED', 10000, 'SUBSCRIBED');
  return { client, channel, events, statuses, system };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const WebSocket = phoneRequire('ws');

module.exports = { binary, startStandIn, control, createUser, signedInClient, collector, followSessions, sleep, phone,
  WebSocket };

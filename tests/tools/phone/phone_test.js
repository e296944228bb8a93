'use strict';
// The phone simulator end to end against a fresh stand-in: each command's JSON output, what
// a follower of the user's realtime channel sees, and the errors a user can make.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { startStandIn, createUser, signedInClient, followSessions } = require('../local-backend/support/standin');

const phoneJs = path.resolve(__dirname, '../../../tools/phone/phone.js');
let standIn;
test.before(async () => { standIn = await startStandIn(); });
test.after(async () => { await standIn.stop(); });

function phone(...args) {
  return new Promise((resolve) => {
    execFile(process.execPath, [phoneJs, '--url', standIn.url, '--key', standIn.anonKey, ...args],
      (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr,
        json: stdout.trim() ? JSON.parse(stdout) : undefined }));
  });
}

test('start, update, list and end a session; a follower sees each change', async () => {
  const follower = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const { events } = await followSessions(follower.client, follower.userId);

  const started = await phone('start', '--domains', 'x.com, youtube.com', '--focus', 'Work');
  assert.equal(started.code, 0, started.stderr);
  assert.equal(started.json.is_active, true);
  assert.equal(started.json.block_on_mac, true);
  assert.deepEqual(started.json.mac_blocked_domains, ['x.com', 'youtube.com']);
  assert.equal(started.json.mac_focus_name, 'Work');
  await events.next((e) => e.eventType === 'INSERT' && e.new.id === started.json.id);

  const updated = await phone('update', '--domains', 'reddit.com');
  assert.equal(updated.code, 0, updated.stderr);
  assert.equal(updated.json.id, started.json.id);
  assert.deepEqual(updated.json.mac_blocked_domains, ['reddit.com']);
  await events.next((e) => e.eventType === 'UPDATE' && e.new.mac_blocked_domains?.[0] === 'reddit.com');

  const second = await phone('start', '--block-on-mac', 'false');
  assert.equal(second.json.block_on_mac, false);
  const listed = await phone('list');
  assert.deepEqual(listed.json.map((r) => r.id).sort(), [started.json.id, second.json.id].sort());

  const endOne = await phone('end', '--id', started.json.id);
  assert.equal(endOne.json.length, 1);
  assert.equal(endOne.json[0].is_active, false);
  assert.ok(endOne.json[0].end_time);
  await events.next((e) => e.eventType === 'UPDATE' && e.new.id === started.json.id && e.new.is_active === false);
  const endRest = await phone('end');
  assert.deepEqual(endRest.json.map((r) => r.id), [second.json.id]);
  assert.deepEqual((await phone('list')).json, []);
  await follower.client.removeAllChannels();
});

test("another account's phone writes only its own rows", async () => {
  const bob = await createUser(standIn, 'bob.phone@example.com');
  const started = await phone('--email', bob.email, '--password', bob.password, 'start', '--domains', 'bob.example');
  assert.equal(started.code, 0, started.stderr);
  const demoList = await phone('list');
  assert.equal(demoList.json.some((r) => r.id === started.json.id), false);
  const foreignEnd = await phone('end', '--id', started.json.id);
  assert.equal(foreignEnd.code, 1);
  assert.match(JSON.parse(foreignEnd.stderr.trim().split('\n').pop()).error, /no active session/);
  const bobList = await phone('--email', bob.email, '--password', bob.password, 'list');
  assert.equal(bobList.json[0].is_active, true);
});

test('mistakes give a clear error and a non-zero exit', async () => {
  const cases = [
    [['start', '--password', 'wrong'], 1, /Invalid login credentials/],
    [['fly'], 2, /unknown command/],
    [['update'], 2, /update needs --domains/],
    [['start', '--block-on-mac', 'maybe'], 2, /true or false/],
    [['update', '--domains', 'a.com', '--id', 'not-a-uuid'], 1, /invalid input syntax for type uuid/],
  ];
  for (const [args, code, message] of cases) {
    const r = await phone(...args);
    assert.equal(r.code, code, args.join(' '));
    assert.match(r.stderr, message, args.join(' '));
  }
  await phone('end');
  const none = await phone('update', '--domains', 'a.com');
  assert.match(none.stderr, /no active session/);
});

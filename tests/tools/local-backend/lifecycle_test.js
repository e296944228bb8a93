'use strict';
// The stand-in as a process: data survives a restart, PostgreSQL ends with it, and bad
// options or a taken port fail at once with a clear message.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startStandIn, createUser, signedInClient, binary } = require('./support/standin');

test('a restart on the same data directory keeps accounts and rows and applies nothing twice', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), `halvo-restart-${process.pid}-`));
  fs.chmodSync(dataDir, 0o711);
  try {
    const first = await startStandIn([], { dataDir });
    const user = await createUser(first, 'kept@example.com');
    const who = await signedInClient(first, user.email, user.password);
    const { data: row } = await who.client.from('block_sessions').insert({ user_id: who.userId }).select().single();
    await first.stop();

    const second = await startStandIn([], { dataDir });
    try {
      assert.equal(second.anonKey, first.anonKey);
      const again = await signedInClient(second, user.email, user.password);
      const { data } = await again.client.from('block_sessions').select('id');
      assert.deepEqual(data.map((r) => r.id), [row.id]);
      const demo = await signedInClient(second, second.demoEmail, second.demoPassword);
      const photo = await fetch(`${second.url}/storage/v1/object/public/profile-photos/${demo.userId}.jpg`);
      assert.equal(photo.status, 200);
    } finally {
      await second.stop();
    }
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('stopping ends the PostgreSQL server it started', async () => {
  const standIn = await startStandIn();
  const pid = standIn.postgresPid;
  assert.ok(pid > 0);
  process.kill(pid, 0);   // alive now
  const dataDir = standIn.dataDir;
  await standIn.stop();
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
  assert.equal(fs.existsSync(dataDir), false);
});

test('bad options and a taken port fail with a message and a non-zero exit', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), `halvo-options-${process.pid}-`));
  fs.chmodSync(dataDir, 0o711);
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  try {
    for (const [args, message] of [
      [['--port', '70000'], /--port must be a number/],
      [['--jwt-secret', 'short'], /at least 32 characters/],
      [['--access-token-lifetime', '0'], /--access-token-lifetime/],
      [['--allow-redirect', 'not a url'], /--allow-redirect/],
      [['--anon-key', 'same', '--service-key', 'same'], /must differ/],
      [['--port', String(blocker.address().port)], /cannot listen/],
    ]) {
      const r = spawnSync(binary, ['--data-dir', path.join(dataDir, 'data'), ...args], { encoding: 'utf8', timeout: 120000 });
      assert.notEqual(r.status, 0, args.join(' '));
      assert.match(r.stderr, message, args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
    }
    // The failed start on the taken port left no server behind.
    assert.equal(fs.existsSync(path.join(dataDir, 'data/pgdata/postmaster.pid')), false);
  } finally {
    blocker.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

'use strict';
// The test controls, each shown by its effect on the official client: dropped sockets,
// unanswered heartbeats, injected 503 answers, and revoked refresh tokens.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, control, signedInClient, followSessions, sleep } = require('./support/standin');

let standIn;
test.before(async () => { standIn = await startStandIn(); });
test.after(async () => { await standIn.stop(); });

async function follow(options) {
  return subscribe(await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword, options));
}

function subscribe(who) {
  return followSessions(who.client, who.userId).then((sub) => ({ ...who, ...sub }));
}

// A SUBSCRIBED that follows the first CHANNEL_ERROR: the client re-joined.
function rejoined(sub, timeoutMs) {
  return sub.statuses.next((s) => s.status === 'SUBSCRIBED'
    && sub.statuses.items.indexOf(s) > sub.statuses.items.findIndex((x) => x.status === 'CHANNEL_ERROR'), timeoutMs, 're-join');
}

async function insertAndAwait(sub, marker) {
  await sub.client.from('block_sessions').insert({ user_id: sub.userId, mac_focus_name: marker });
  await sub.events.next((e) => e.new.mac_focus_name === marker, 10000, `the ${marker} insert`);
}

test('close-sockets drops every realtime socket; clients reconnect and re-join', async () => {
  const a = await follow();
  const b = await follow({ vsn: '1.0.0' });
  const { closed } = await control(standIn, 'realtime/close-sockets');
  assert.equal(closed, 2);
  for (const sub of [a, b]) {
    const error = await sub.statuses.next((s) => s.status === 'CHANNEL_ERROR', 5000, 'CHANNEL_ERROR');
    assert.match(error.err, /1006/);
    await rejoined(sub, 15000);
    await insertAndAwait(sub, `after-close-${sub === a ? 'a' : 'b'}`);
    await sub.client.removeAllChannels();
  }
});

test('heartbeats: unanswered ones make the client drop the socket, answered ones again keep it', async () => {
  const sub = await follow({ heartbeatIntervalMs: 1000 });
  await sleep(2500);
  assert.equal(sub.statuses.items.some((s) => s.status === 'CHANNEL_ERROR'), false);
  await control(standIn, 'realtime/heartbeats', { answer: false });
  try {
    const error = await sub.statuses.next((s) => s.status === 'CHANNEL_ERROR', 8000, 'heartbeat timeout');
    assert.match(String(error.err), /heartbeat timeout/);
  } finally {
    await control(standIn, 'realtime/heartbeats', { answer: true });
  }
  const errors = () => sub.statuses.items.filter((s) => s.status === 'CHANNEL_ERROR').length;
  await rejoined(sub, 20000);
  const before = errors();
  await sleep(3500);
  assert.equal(errors(), before);
  await insertAndAwait(sub, 'after-heartbeats');
  await sub.client.removeAllChannels();
});

test('unavailable answers the next n requests with 503, then serves again', async () => {
  const who = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const get = () => fetch(`${standIn.url}/rest/v1/block_sessions?select=id`, {
    headers: { apikey: standIn.anonKey, Authorization: `Bearer ${who.session.access_token}` } });
  await control(standIn, 'faults/unavailable', { count: 2 });
  assert.deepEqual([(await get()).status, (await get()).status, (await get()).status], [503, 503, 200]);

  // The official client retries reads on 503 by itself, but not sign-in.
  await control(standIn, 'faults/unavailable', { count: 1 });
  const read = await who.client.from('block_sessions').select('id');
  assert.equal(read.status, 200);
  await control(standIn, 'faults/unavailable', { count: 1 });
  const { error } = await who.client.auth.signInWithPassword({ email: standIn.demoEmail, password: standIn.demoPassword });
  assert.equal(error.status, 503);
  assert.equal(error.name, 'AuthRetryableFetchError');

  // A refused WebSocket upgrade: the client retries the socket and subscribes.
  const fresh = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  await control(standIn, 'faults/unavailable', { count: 1 });
  const sub = await subscribe(fresh);
  assert.equal((await control(standIn, 'faults/unavailable', { count: 0 })).count, 0);
  await insertAndAwait(sub, 'after-503');
  await sub.client.removeAllChannels();
  await control(standIn, 'faults/unavailable', { count: 0 });
});

test('revoke-refresh-tokens makes the next refresh fail while the access token still works', async () => {
  const who = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const { revoked } = await control(standIn, 'auth/revoke-refresh-tokens', { email: standIn.demoEmail });
  assert.ok(revoked >= 1);
  const { error } = await who.client.auth.refreshSession();
  assert.equal(error.code, 'refresh_token_already_used');
  const user = await fetch(`${standIn.url}/auth/v1/user`, {
    headers: { apikey: standIn.anonKey, Authorization: `Bearer ${who.session.access_token}` } });
  assert.equal(user.status, 200);
  const fresh = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  assert.equal((await fresh.client.auth.refreshSession()).error, null);
  const byId = await control(standIn, 'auth/revoke-refresh-tokens', { user_id: fresh.userId });
  assert.equal(byId.revoked, 1);
});

test('test controls need the service key and sane input', async () => {
  const post = (path, key, body) => fetch(`${standIn.url}/_test/${path}`, {
    method: 'POST', headers: key ? { Authorization: `Bearer ${key}` } : {}, body });
  assert.equal((await post('faults/unavailable', undefined, '{"count":1}')).status, 401);
  assert.equal((await post('faults/unavailable', standIn.anonKey, '{"count":1}')).status, 401);
  assert.equal((await post('faults/unavailable', standIn.serviceKey, '{"count":-1}')).status, 400);
  assert.equal((await post('realtime/heartbeats', standIn.serviceKey, '{"answer":"no"}')).status, 400);
  assert.equal((await post('auth/revoke-refresh-tokens', standIn.serviceKey, '{"user_id":"x"}')).status, 400);
  assert.equal((await post('nope', standIn.serviceKey, '{}')).status, 404);
  const ok = await fetch(`${standIn.url}/rest/v1/block_sessions`, { headers: { apikey: standIn.anonKey } });
  assert.equal(ok.status, 200);   // nothing above injected a fault
});

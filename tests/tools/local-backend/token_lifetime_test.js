'use strict';
// Short-lived access tokens (4 s): refreshes keep a channel alive through access_token
// updates; an expired token closes the channel for good.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, signedInClient, collector, followSessions, sleep, WebSocket } = require('./support/standin');

const LIFETIME = 4;
let standIn;
test.before(async () => { standIn = await startStandIn(['--access-token-lifetime', String(LIFETIME)]); });
test.after(async () => { await standIn.stop(); });

const follow = (who) => followSessions(who.client, who.userId);

test('tokens carry the configured lifetime', async () => {
  const { session } = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword, { autoRefreshToken: false });
  assert.equal(session.expires_in, LIFETIME);
  const claims = JSON.parse(Buffer.from(session.access_token.split('.')[1], 'base64url'));
  assert.equal(claims.exp - claims.iat, LIFETIME);
});

test('an expired token closes the channel with a system error; the client does not re-join', async () => {
  const who = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword, { autoRefreshToken: false });
  const sub = await follow(who);
  const message = await sub.system.next((m) => m.extension === 'system', (LIFETIME + 3) * 1000, 'the expiry message');
  assert.equal(message.status, 'error');
  assert.match(message.message, /Token has expired/);
  await sub.statuses.next((s) => s.status === 'CLOSED', 3000, 'CLOSED');
  await who.client.from('block_sessions').insert({ user_id: who.userId }).select();
  await sleep(1500);
  assert.equal(sub.events.items.length, 0);
  await who.client.removeAllChannels();
});

test('refreshed tokens pushed to the channel keep it open past the first expiry', async () => {
  const who = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword, { autoRefreshToken: false });
  const sub = await follow(who);
  for (let i = 0; i < 4; i += 1) {
    await sleep(2000);
    const { error } = await who.client.auth.refreshSession();   // the client pushes access_token itself
    assert.equal(error, null);
  }
  assert.equal(sub.statuses.items.some((s) => s.status === 'CLOSED'), false);
  const { data: row } = await who.client.from('block_sessions').insert({ user_id: who.userId }).select().single();
  await sub.events.next((e) => e.new.id === row.id, 5000, 'the insert');
  await who.client.removeAllChannels();
});

test('an invalid access_token update closes the channel at once', async () => {
  const who = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword, { autoRefreshToken: false });
  const socket = new WebSocket(`${standIn.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${standIn.anonKey}&vsn=2.0.0`);
  const frames = collector();
  socket.on('message', (d) => frames.push(JSON.parse(d.toString())));
  await new Promise((resolve) => socket.once('open', resolve));
  socket.send(JSON.stringify(['1', '1', 'realtime:t', 'phx_join', { config: {}, access_token: who.session.access_token }]));
  await frames.next((f) => f[3] === 'phx_reply' && f[4].status === 'ok');
  socket.send(JSON.stringify(['1', '2', 'realtime:t', 'access_token', { access_token: 'forged.token.value' }]));
  const close = await frames.next((f) => f[3] === 'phx_close');
  assert.equal(close[0], '1');
  const error = frames.items.find((f) => f[3] === 'system');
  assert.equal(error[4].status, 'error');
  socket.send(JSON.stringify(['1', '3', 'realtime:t', 'access_token', { access_token: who.session.access_token }]));
  const unmatched = await frames.next((f) => f[1] === '3');
  assert.equal(unmatched[4].status, 'error');
  socket.close();
});

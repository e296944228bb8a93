'use strict';
// Realtime conformance with the official client over protocols 2.0.0 and 1.0.0: the desktop
// app's channel, change events fed by the database, filters compared as UUIDs, row-level
// security on delivery, leave, and refused bindings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, createUser, signedInClient, collector, followSessions, WebSocket } = require('./support/standin');

let standIn; let ada; let bob;
test.before(async () => {
  standIn = await startStandIn();
  ada = { email: standIn.demoEmail, password: standIn.demoPassword };
  Object.assign(ada, await signedInClient(standIn, ada.email, ada.password));
  bob = await createUser(standIn, 'bob.realtime@example.com');
  Object.assign(bob, await signedInClient(standIn, bob.email, bob.password));
});
test.after(async () => {
  await ada.client.removeAllChannels();
  await bob.client.removeAllChannels();
  await standIn.stop();
});

async function follow(who, { vsn, filterId, event } = {}) {
  const { client } = await signedInClient(standIn, who.email, who.password, vsn ? { vsn } : {});
  const sub = await followSessions(client, who.userId, { filterId, event });
  await sub.system.next((m) => m.extension === 'postgres_changes', 5000, 'the system message');
  return sub;
}

for (const vsn of ['2.0.0', '1.0.0']) {
  test(`protocol ${vsn}: INSERT, UPDATE and DELETE reach the user's channel`, async () => {
    const sub = await follow(ada, { vsn });
    assert.match(sub.client.realtime.endpointURL(), new RegExp(`vsn=${vsn.replace(/\./g, '\\.')}`));
    const { data: row } = await ada.client.from('block_sessions').insert({ user_id: ada.userId, is_active: true,
      block_on_mac: true, mac_blocked_domains: ['a.example', 'b.example'] }).select().single();
    const inserted = await sub.events.next((e) => e.eventType === 'INSERT' && e.new.id === row.id);
    assert.equal(inserted.schema, 'public');
    assert.equal(inserted.table, 'block_sessions');
    assert.equal(inserted.new.block_on_mac, true);
    assert.deepEqual(inserted.new.mac_blocked_domains, ['a.example', 'b.example']);
    assert.match(inserted.commit_timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await ada.client.from('block_sessions').update({ is_active: false }).eq('id', row.id);
    const updated = await sub.events.next((e) => e.eventType === 'UPDATE' && e.new.id === row.id);
    assert.equal(updated.new.is_active, false);
    assert.deepEqual(updated.old, { id: row.id });

    await ada.client.from('block_sessions').delete().eq('id', row.id);
    const deleted = await sub.events.next((e) => e.eventType === 'DELETE' && e.old.id === row.id);
    assert.deepEqual(deleted.new, {});
    assert.equal(sub.events.items.filter((e) => (e.new.id ?? e.old.id) === row.id).length, 3);
    await sub.client.removeAllChannels();
  });
}

test("another user's rows never reach the channel, even with that user's filter", async () => {
  const own = await follow(ada);
  // Ada asks for Bob's rows by naming Bob's id in the filter: row-level security still decides.
  const snoop = await follow(ada, { filterId: bob.userId.toUpperCase() });
  const bobs = await follow(bob);
  const { data: bobRow } = await bob.client.from('block_sessions').insert({ user_id: bob.userId, is_active: true })
    .select().single();
  await bobs.events.next((e) => e.new.id === bobRow.id);
  const { data: adaRow } = await ada.client.from('block_sessions').insert({ user_id: ada.userId, is_active: true })
    .select().single();
  await own.events.next((e) => e.new.id === adaRow.id);
  await bob.client.from('block_sessions').delete().eq('id', bobRow.id);
  await bobs.events.next((e) => e.eventType === 'DELETE' && e.old.id === bobRow.id);
  // Ada's row came after Bob's insert and before his delete on the same ordered feed.
  await own.events.next((e) => e.eventType === 'INSERT');
  assert.equal(own.events.items.some((e) => (e.new.id ?? e.old.id) === bobRow.id), false);
  assert.equal(snoop.events.items.length, 0);
  assert.equal(bobs.events.items.some((e) => e.new.id === adaRow.id), false);
  for (const s of [own, snoop, bobs]) await s.client.removeAllChannels();
});

test('filters match UUIDs in any letter case and respect the event kind', async () => {
  const lower = await follow(ada, { filterId: ada.userId.toLowerCase(), event: 'UPDATE' });
  const { data: row } = await ada.client.from('block_sessions').insert({ user_id: ada.userId.toUpperCase(), is_active: true })
    .select().single();
  await ada.client.from('block_sessions').update({ mac_focus_name: 'Deep' }).eq('id', row.id);
  const change = await lower.events.next((e) => e.new.id === row.id);
  assert.equal(change.eventType, 'UPDATE');
  assert.equal(change.new.mac_focus_name, 'Deep');
  assert.equal(lower.events.items.some((e) => e.eventType === 'INSERT'), false);
  await lower.client.removeAllChannels();
});

test('leave ends delivery; unknown tables and bad filters are refused in the system message', async () => {
  const sub = await follow(ada);
  const left = await sub.channel.unsubscribe();
  assert.equal(left, 'ok');
  await ada.client.from('block_sessions').insert({ user_id: ada.userId, is_active: true });
  const probe = await follow(ada);
  await ada.client.from('block_sessions').insert({ user_id: ada.userId, is_active: false });
  await probe.events.next((e) => e.new.is_active === false);
  assert.equal(sub.events.items.length, 0);
  await probe.client.removeAllChannels();
  await sub.client.removeAllChannels();

  const client = (await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword)).client;
  for (const binding of [
    { event: '*', schema: 'public', table: 'nope' },
    { event: '*', schema: 'public', table: 'mac_devices' },          // not published for realtime
    { event: '*', schema: 'public', table: 'block_sessions', filter: 'user_id=eq.not-a-uuid' },
    { event: '*', schema: 'public', table: 'block_sessions', filter: 'nope=eq.1' },
  ]) {
    const system = collector();
    const statuses = collector();
    client.channel(`bad-${binding.table}-${binding.filter ?? ''}`).on('postgres_changes', binding, () => {})
      .on('system', {}, (m) => system.push(m)).subscribe((status) => statuses.push(status));
    await statuses.next((s) => s === 'SUBSCRIBED');
    const message = await system.next((m) => m.extension === 'postgres_changes');
    assert.equal(message.status, 'error', JSON.stringify(binding));
    assert.match(message.message, /Unable to subscribe to changes/);
  }
  await client.removeAllChannels();
});

// The frames themselves: 1.0.0 objects, 2.0.0 arrays, echoed refs, heartbeat replies.
test('raw frames: object and array framing, join reply with binding ids, heartbeat', async () => {
  for (const vsn of ['1.0.0', '2.0.0']) {
    const socket = new WebSocket(`${standIn.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${standIn.anonKey}&vsn=${vsn}`);
    const frames = collector();
    socket.on('message', (data) => frames.push(JSON.parse(data.toString())));
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    const topic = `realtime:mac-sessions-${ada.userId.toUpperCase()}`;
    const bindings = [{ event: '*', schema: 'public', table: 'block_sessions', filter: `user_id=eq.${ada.userId.toUpperCase()}` },
      { event: 'DELETE', schema: 'public', table: 'block_sessions' }];
    const join = { config: { postgres_changes: bindings }, access_token: ada.session.access_token };
    const frame = (joinRef, ref, t, event, payload) => (vsn === '2.0.0' ? [joinRef, ref, t, event, payload]
      : { join_ref: joinRef, ref, topic: t, event, payload });
    const field = (f, i, key) => (vsn === '2.0.0' ? f[i] : f[key]);
    socket.send(JSON.stringify(frame('4', '4', topic, 'phx_join', join)));
    const reply = await frames.next((f) => field(f, 3, 'event') === 'phx_reply' && field(f, 1, 'ref') === '4');
    assert.equal(Array.isArray(reply), vsn === '2.0.0');
    assert.equal(field(reply, 0, 'join_ref'), '4');
    assert.equal(field(reply, 2, 'topic'), topic);
    const payload = field(reply, 4, 'payload');
    assert.equal(payload.status, 'ok');
    const echoed = payload.response.postgres_changes;
    assert.equal(echoed.length, 2);
    bindings.forEach((b, i) => {
      const { id, ...rest } = echoed[i];
      assert.deepEqual(rest, b);
      assert.equal(Number.isInteger(id), true);
    });
    assert.notEqual(echoed[0].id, echoed[1].id);
    const system = await frames.next((f) => field(f, 3, 'event') === 'system');
    assert.equal(field(system, 1, 'ref'), null);
    assert.equal(field(system, 4, 'payload').message, 'Subscribed to PostgreSQL');

    const { data: row } = await ada.client.from('block_sessions').insert({ user_id: ada.userId }).select().single();
    await ada.client.from('block_sessions').delete().eq('id', row.id);
    const del = await frames.next((f) => field(f, 3, 'event') === 'postgres_changes' && field(f, 4, 'payload').data.type === 'DELETE');
    assert.deepEqual(field(del, 4, 'payload').ids.sort(), [echoed[0].id, echoed[1].id].sort());
    const ins = await frames.next((f) => field(f, 3, 'event') === 'postgres_changes' && field(f, 4, 'payload').data.type === 'INSERT');
    assert.deepEqual(field(ins, 4, 'payload').ids, [echoed[0].id]);
    assert.ok(field(ins, 4, 'payload').data.columns.some((c) => c.name === 'mac_blocked_domains' && c.type === '_text'));

    socket.send(JSON.stringify(frame(null, '9', 'phoenix', 'heartbeat', {})));
    const beat = await frames.next((f) => field(f, 2, 'topic') === 'phoenix' && field(f, 1, 'ref') === '9');
    assert.deepEqual(field(beat, 4, 'payload'), { status: 'ok', response: {} });
    socket.send(JSON.stringify(frame(null, '10', 'realtime:elsewhere', 'access_token', { access_token: 'x' })));
    const unmatched = await frames.next((f) => field(f, 1, 'ref') === '10');
    assert.equal(field(unmatched, 4, 'payload').status, 'error');
    socket.close();
  }
  const refused = await new Promise((resolve) => {
    const s = new WebSocket(`${standIn.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=wrong&vsn=2.0.0`);
    s.on('unexpected-response', (req, res) => resolve(res.statusCode));
    s.on('error', () => {});
  });
  assert.equal(refused, 401);
});

'use strict';
// REST and storage conformance with the official client: the desktop app's three calls,
// upsert status codes, row-level security between two users, filters, single-object
// answers, errors, and the public profile photo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, createUser, signedInClient, phone } = require('./support/standin');

let standIn; let ada; let bob;
test.before(async () => {
  standIn = await startStandIn();
  ada = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const b = await createUser(standIn, 'bob@example.com');
  bob = await signedInClient(standIn, b.email, b.password);
});
test.after(async () => { await standIn.stop(); });

const upper = (id) => id.toUpperCase();

async function insertSession(who, fields) {
  const { data, error } = await who.client.from('block_sessions')
    .insert({ user_id: upper(who.userId), ...fields }).select().single();
  assert.equal(error, null);
  return data;
}

test("the sync engine's active-sessions query returns the user's active rows in the asked shape", async () => {
  await insertSession(ada, { is_active: true, block_on_mac: true, mac_blocked_domains: ['X.com', 'x.com', 'x.com'],
    mac_focus_name: 'Work', start_time: '2024-05-01T10:00:00Z' });
  await insertSession(ada, { is_active: false, block_on_mac: true });
  await insertSession(bob, { is_active: true, block_on_mac: true, mac_blocked_domains: ['bob.example'] });
  const { data, error, status } = await ada.client.from('block_sessions')
    .select('id, block_on_mac, start_time, mac_blocked_domains, mac_focus_name')
    .eq('user_id', upper(ada.userId)).eq('is_active', true);
  assert.equal(error, null);
  assert.equal(status, 200);
  assert.equal(data.length, 1);
  assert.deepEqual(Object.keys(data[0]), ['id', 'block_on_mac', 'start_time', 'mac_blocked_domains', 'mac_focus_name']);
  assert.deepEqual(data[0].mac_blocked_domains, ['X.com', 'x.com', 'x.com']);
  assert.equal(data[0].start_time, '2024-05-01T10:00:00+00:00');
});

test('the profile query with limit 1', async () => {
  const { data, error } = await ada.client.from('user_profiles').select('display_name, username, created_at')
    .eq('user_id', upper(ada.userId)).limit(1);
  assert.equal(error, null);
  assert.equal(data.length, 1);
  assert.equal(data[0].display_name, 'Halvo Demo');
  assert.equal(data[0].username, 'halvodemo');
  assert.match(data[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$/);   // whole seconds
  const none = await bob.client.from('user_profiles').select('*').eq('user_id', upper(bob.userId)).limit(1);
  assert.deepEqual(none.data, []);
});

test('device upsert: 201 when inserted, 200 when merged on the primary key', async () => {
  const row = (seen) => ({ user_id: upper(ada.userId), device_name: 'Studio Mac', last_seen: seen });
  const first = await ada.client.from('mac_devices').upsert(row('2025-03-07T08:15:30Z')).select().single();
  assert.equal(first.error, null);
  assert.equal(first.status, 201);
  assert.equal(first.data.last_seen, '2025-03-07T08:15:30+00:00');
  const second = await ada.client.from('mac_devices').upsert(row('2025-03-07T09:00:00Z')).select().single();
  assert.equal(second.status, 200);
  assert.equal(second.data.last_seen, '2025-03-07T09:00:00+00:00');
  const other = await ada.client.from('mac_devices')
    .upsert({ ...row('2025-03-07T09:00:00Z'), device_name: 'Laptop' }, { onConflict: 'user_id,device_name' }).select();
  assert.equal(other.status, 201);
  const all = await ada.client.from('mac_devices').select('device_name').order('device_name');
  assert.deepEqual(all.data.map((r) => r.device_name), ['Laptop', 'Studio Mac']);
  const plain = await ada.client.from('mac_devices').insert(row('2025-03-07T10:00:00Z'));
  assert.equal(plain.status, 409);
  assert.equal(plain.error.code, '23505');
  const minimal = await ada.client.from('mac_devices').upsert(row('2025-03-07T11:00:00Z'));
  assert.equal(minimal.status, 200);
  assert.equal(minimal.data, null);
});

test("another user's rows are invisible and unwritable", async () => {
  const adas = await insertSession(ada, { is_active: true, block_on_mac: false });
  await ada.client.from('mac_devices').upsert({ user_id: ada.userId, device_name: 'Shared Name', last_seen: '2025-01-01T00:00:00Z' });

  const seen = await bob.client.from('block_sessions').select('id').eq('id', adas.id);
  assert.deepEqual(seen.data, []);
  const filtered = await bob.client.from('block_sessions').select('id').eq('user_id', ada.userId);
  assert.deepEqual(filtered.data, []);
  const devices = await bob.client.from('mac_devices').select('*');
  assert.deepEqual(devices.data, []);

  const updated = await bob.client.from('block_sessions').update({ is_active: false }).eq('id', adas.id).select();
  assert.deepEqual(updated.data, []);
  const deleted = await bob.client.from('block_sessions').delete().eq('id', adas.id).select();
  assert.deepEqual(deleted.data, []);
  const still = await ada.client.from('block_sessions').select('is_active').eq('id', adas.id).single();
  assert.equal(still.data.is_active, true);

  for (const attempt of [
    bob.client.from('mac_devices').upsert({ user_id: ada.userId, device_name: 'Shared Name', last_seen: '2030-01-01T00:00:00Z' }),
    bob.client.from('mac_devices').insert({ user_id: ada.userId, device_name: 'Bob pretends', last_seen: '2030-01-01T00:00:00Z' }),
    bob.client.from('block_sessions').insert({ user_id: ada.userId, is_active: true }),
    bob.client.from('user_profiles').insert({ user_id: bob.userId, display_name: 'Bob' }),
  ]) {
    const { error, status } = await attempt;
    assert.equal(status, 403, JSON.stringify(error));
    assert.equal(error.code, '42501');
  }
  const kept = await ada.client.from('mac_devices').select('last_seen').eq('device_name', 'Shared Name').single();
  assert.equal(kept.data.last_seen, '2025-01-01T00:00:00+00:00');

  const anon = phone.makeClient(standIn.url, standIn.anonKey);
  const anonRead = await anon.from('block_sessions').select('*');
  assert.deepEqual(anonRead.data, []);
  const anonWrite = await anon.from('mac_devices').insert({ user_id: ada.userId, device_name: 'x' });
  assert.equal(anonWrite.status, 401);
});

test('filters, order, limit and the single-object answer', async () => {
  const s = await insertSession(ada, { is_active: true, mac_focus_name: 'Read, later (books)', block_on_mac: null });
  const cases = [
    ['eq on a lower-case UUID', (q) => q.eq('id', s.id), 1],
    ['eq on an upper-case UUID', (q) => q.eq('id', upper(s.id)), 1],
    ['in with a comma and parentheses in a value', (q) => q.in('mac_focus_name', ['Read, later (books)', 'nothing']), 1],
    ['is null', (q) => q.eq('id', s.id).is('block_on_mac', null), 1],
    ['not is null', (q) => q.eq('id', s.id).not('block_on_mac', 'is', null), 0],
    ['ilike', (q) => q.ilike('mac_focus_name', 'read*'), 1],
    ['neq', (q) => q.eq('id', s.id).neq('is_active', true), 0],
  ];
  for (const [name, apply, count] of cases) {
    const { data, error } = await apply(ada.client.from('block_sessions').select('id'));
    assert.equal(error, null, name);
    assert.equal(data.length, count, name);
  }
  const ordered = await ada.client.from('block_sessions').select('created_at').order('created_at', { ascending: false }).limit(2);
  assert.equal(ordered.data.length, 2);
  assert.ok(ordered.data[0].created_at >= ordered.data[1].created_at);

  const one = await ada.client.from('block_sessions').select('mac_focus_name').eq('id', s.id).single();
  assert.deepEqual(one.data, { mac_focus_name: 'Read, later (books)' });
  const none = await ada.client.from('block_sessions').select('id').eq('id', '00000000-0000-0000-0000-000000000000').single();
  assert.equal(none.status, 406);
  assert.equal(none.error.code, 'PGRST116');
  const many = await ada.client.from('block_sessions').select('id').single();
  assert.equal(many.status, 406);
});

test('errors: unknown table or column, malformed values and filters', async () => {
  const cases = [
    ['unknown table', ada.client.from('nope').select('*'), 404, 'PGRST205'],
    ['unknown column', ada.client.from('block_sessions').select('nope'), 400, '42703'],
    ['unknown filter column', ada.client.from('block_sessions').select('id').eq('nope', 1), 400, '42703'],
    ['not a uuid', ada.client.from('block_sessions').select('id').eq('id', 'not-a-uuid'), 400, '22P02'],
    ['unknown body column', ada.client.from('mac_devices').insert({ user_id: ada.userId, nope: 1 }), 400, 'PGRST204'],
    ['update without filter', ada.client.from('block_sessions').update({ is_active: false }), 400, '21000'],
  ];
  for (const [name, query, status, code] of cases) {
    const r = await query;
    assert.equal(r.status, status, name);
    assert.equal(r.error.code, code, name);
  }
  const res = await fetch(`${standIn.url}/rest/v1/block_sessions?id=gt`, { headers: { apikey: standIn.anonKey } });
  assert.equal(res.status, 400);
  assert.equal((await res.json()).code, 'PGRST100');
  const injected = await fetch(`${standIn.url}/rest/v1/block_sessions?select=${encodeURIComponent('id,"x"; drop table x')}`,
    { headers: { apikey: standIn.anonKey } });
  assert.equal(injected.status, 400);
  const expired = await fetch(`${standIn.url}/rest/v1/block_sessions`, { headers: { apikey: standIn.anonKey,
    Authorization: `Bearer ${ada.session.access_token.slice(0, -3)}abc` } });
  assert.equal(expired.status, 401);
  assert.equal((await expired.json()).code, 'PGRST301');
  const noKey = await fetch(`${standIn.url}/rest/v1/block_sessions`);
  assert.equal(noKey.status, 401);
});

test('the public profile photo is fetched without a key; other paths are refused', async () => {
  const { data } = ada.client.storage.from('profile-photos').getPublicUrl(`${ada.userId.toLowerCase()}.jpg`);
  const photo = await fetch(data.publicUrl);
  assert.equal(photo.status, 200);
  assert.equal(photo.headers.get('content-type'), 'image/png');
  const bytes = Buffer.from(await photo.arrayBuffer());
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.ok(bytes.length > 100);
  for (const [path, status] of [
    [`profile-photos/${bob.userId}.jpg`, 404],
    ['profile-photos/..%2F..%2Fpgdata%2FPG_VERSION', 400],
    ['profile-photos/%2E%2E/x', 400],
    [`private-bucket/${ada.userId}.jpg`, 404],
  ]) {
    const r = await fetch(`${standIn.url}/storage/v1/object/public/${path}`);
    assert.equal(r.status, status, path);
  }
});

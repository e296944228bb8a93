'use strict';
// Auth conformance with the official client: password and refresh grants, the user
// endpoint, sign-out scopes, admin user creation, and browser sign-in with PKCE.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startStandIn, control, createUser, signedInClient, phone } = require('./support/standin');

let standIn;
test.before(async () => { standIn = await startStandIn(); });
test.after(async () => { await standIn.stop(); });

async function rawToken(grant, body, headers = {}) {
  const res = await fetch(`${standIn.url}/auth/v1/token?grant_type=${grant}`, {
    method: 'POST',
    headers: { apikey: standIn.anonKey, 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, headers: res.headers, body: await res.json() };
}

test('password sign-in: wrong credentials give the 2024-01-01 error, right ones a session', async () => {
  const client = phone.makeClient(standIn.url, standIn.anonKey);
  for (const [email, password] of [[standIn.demoEmail, 'wrong-password'], ['nobody@example.com', 'whatever'],
    [standIn.demoEmail, '']]) {
    const { data, error } = await client.auth.signInWithPassword({ email, password });
    assert.equal(data.session, null);
    assert.equal(error.message, 'Invalid login credentials');
    assert.equal(error.status, 400);
    assert.equal(error.code, 'invalid_credentials');
  }
  const raw = await rawToken('password', { email: standIn.demoEmail, password: 'nope' },
    { 'X-Supabase-Api-Version': '2024-01-01' });
  assert.deepEqual(raw.body, { code: 'invalid_credentials', message: 'Invalid login credentials' });
  assert.equal(raw.headers.get('x-supabase-api-version'), '2024-01-01');
  const legacy = await rawToken('password', { email: standIn.demoEmail, password: 'nope' });
  assert.deepEqual(legacy.body, { code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' });

  const events = [];
  client.auth.onAuthStateChange((event) => events.push(event));
  const { data, error } = await client.auth.signInWithPassword({
    email: standIn.demoEmail.toUpperCase(), password: standIn.demoPassword });
  assert.equal(error, null);
  const s = data.session;
  assert.equal(s.token_type, 'bearer');
  assert.equal(s.user.email, standIn.demoEmail);
  assert.ok(s.expires_at > Date.now() / 1000 + 3000);
  const claims = JSON.parse(Buffer.from(s.access_token.split('.')[1], 'base64url'));
  assert.equal(claims.sub, s.user.id);
  assert.equal(claims.role, 'authenticated');
  assert.equal(claims.aud, 'authenticated');
  assert.equal(claims.amr[0].method, 'password');
  assert.match(claims.session_id, /^[0-9a-f-]{36}$/);
  assert.ok(events.includes('SIGNED_IN'));
});

test('getUser answers for a valid token and refuses missing or forged ones', async () => {
  const { client, session } = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const { data, error } = await client.auth.getUser();
  assert.equal(error, null);
  assert.equal(data.user.id, session.user.id);
  assert.equal(data.user.app_metadata.provider, 'email');

  const forged = session.access_token.slice(0, -4) + 'AAAA';
  for (const [authorization, status, code] of [[undefined, 401, 'no_authorization'],
    [`Bearer ${forged}`, 403, 'bad_jwt'], [`Bearer ${standIn.anonKey}`, 403, 'bad_jwt']]) {
    const headers = { apikey: standIn.anonKey, 'X-Supabase-Api-Version': '2024-01-01' };
    if (authorization) headers.Authorization = authorization;
    const res = await fetch(`${standIn.url}/auth/v1/user`, { headers });
    assert.equal(res.status, status);
    assert.equal((await res.json()).code, code);
  }
  const noKey = await fetch(`${standIn.url}/auth/v1/user`, { headers: { Authorization: `Bearer ${session.access_token}` } });
  assert.equal(noKey.status, 401);
});

test('refresh rotates the refresh token; a used token fails and ends the session', async () => {
  const { client, session } = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const events = [];
  client.auth.onAuthStateChange((event) => events.push(event));
  const { data, error } = await client.auth.refreshSession();
  assert.equal(error, null);
  assert.notEqual(data.session.refresh_token, session.refresh_token);
  assert.equal(data.session.user.id, session.user.id);
  assert.ok(events.includes('TOKEN_REFRESHED'));

  const reused = await rawToken('refresh_token', { refresh_token: session.refresh_token },
    { 'X-Supabase-Api-Version': '2024-01-01' });
  assert.equal(reused.status, 400);
  assert.equal(reused.body.code, 'refresh_token_already_used');
  const unknown = await rawToken('refresh_token', { refresh_token: 'notatoken123' },
    { 'X-Supabase-Api-Version': '2024-01-01' });
  assert.equal(unknown.status, 400);
  assert.equal(unknown.body.code, 'refresh_token_not_found');
  // Reuse detection: the rotated token's reuse revokes the session's current token too.
  const fresh = await rawToken('refresh_token', { refresh_token: data.session.refresh_token },
    { 'X-Supabase-Api-Version': '2024-01-01' });
  assert.equal(fresh.status, 400);
  assert.equal(fresh.body.code, 'refresh_token_already_used');
  const other = await signedInClient(standIn, standIn.demoEmail, standIn.demoPassword);
  const untouched = await rawToken('refresh_token', { refresh_token: other.session.refresh_token });
  assert.equal(untouched.status, 200, 'another session of the same user is not affected');
});

test('logout scopes end this, all or the other sessions', async () => {
  const user = await createUser(standIn, 'scopes@example.com');
  const sign = () => signedInClient(standIn, user.email, user.password);
  const alive = async (session) => (await fetch(`${standIn.url}/auth/v1/user`, {
    headers: { apikey: standIn.anonKey, Authorization: `Bearer ${session.access_token}` } })).status === 200;
  const logout = (session, scope) => fetch(`${standIn.url}/auth/v1/logout${scope ? `?scope=${scope}` : ''}`, {
    method: 'POST', headers: { apikey: standIn.anonKey, Authorization: `Bearer ${session.access_token}` } });

  const a = await sign(); const b = await sign();
  const events = [];
  a.client.auth.onAuthStateChange((event) => events.push(event));
  assert.equal((await a.client.auth.signOut({ scope: 'local' })).error, null);
  assert.ok(events.includes('SIGNED_OUT'));
  assert.equal(await alive(a.session), false);
  assert.equal(await alive(b.session), true);

  const c = await sign(); const d = await sign();
  assert.equal((await logout(c.session, 'others')).status, 204);
  assert.deepEqual([await alive(c.session), await alive(d.session), await alive(b.session)], [true, false, false]);
  assert.equal((await logout(c.session)).status, 204);   // global is the default
  assert.equal(await alive(c.session), false);
  assert.equal((await logout((await sign()).session, 'everyone')).status, 400);
  const refreshed = await rawToken('refresh_token', { refresh_token: c.session.refresh_token });
  assert.equal(refreshed.status, 400);
});

test('admin user creation needs the service key and refuses a taken address', async () => {
  const post = (key, body) => fetch(`${standIn.url}/auth/v1/admin/users`, {
    method: 'POST', headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json',
      'X-Supabase-Api-Version': '2024-01-01' }, body: JSON.stringify(body) });
  const anon = await post(standIn.anonKey, { email: 'x@example.com', password: 'secret-1', email_confirm: true });
  assert.equal(anon.status, 403);
  const made = await post(standIn.serviceKey, { email: 'Admin.Made@example.com', password: 'secret-1', email_confirm: true });
  assert.equal(made.status, 200);
  assert.equal((await made.json()).email, 'admin.made@example.com');
  const again = await post(standIn.serviceKey, { email: 'admin.made@example.com', password: 'secret-2', email_confirm: true });
  assert.equal(again.status, 422);
  assert.equal((await again.json()).code, 'email_exists');
  const unconfirmed = await post(standIn.serviceKey, { email: 'later@example.com', password: 'secret-1' });
  assert.equal(unconfirmed.status, 200);
  const { error } = await phone.makeClient(standIn.url, standIn.anonKey)
    .auth.signInWithPassword({ email: 'later@example.com', password: 'secret-1' });
  assert.equal(error.code, 'email_not_confirmed');
  const { error: ok } = await phone.makeClient(standIn.url, standIn.anonKey)
    .auth.signInWithPassword({ email: 'admin.made@example.com', password: 'secret-1' });
  assert.equal(ok, null);
});

// Follows the browser part of a browser sign-in: the consent page, then one of its buttons.
async function consent(authorizeUrl, decision, email) {
  const start = await fetch(authorizeUrl, { redirect: 'manual' });
  assert.equal(start.status, 302, await start.text());
  const pageUrl = start.headers.get('location');
  const page = await fetch(pageUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  assert.match(html, /<form method="post" action="\/auth\/v1\/callback">/);
  assert.match(html, /Allow/);
  assert.match(html, /Deny/);
  const state = new URL(pageUrl).searchParams.get('state');
  const form = new URLSearchParams({ state, decision });
  if (email) form.set('email', email);
  const done = await fetch(new URL('/auth/v1/callback', standIn.url), { method: 'POST', body: form, redirect: 'manual' });
  assert.equal(done.status, 302);
  return done.headers.get('location');
}

test('PKCE browser sign-in: authorize, consent, code, single-use exchange', async () => {
  const client = phone.makeClient(standIn.url, standIn.anonKey);
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google', options: { redirectTo: 'halvo://login-callback', skipBrowserRedirect: true } });
  assert.equal(error, null);
  const authorizeUrl = new URL(data.url);
  assert.equal(authorizeUrl.searchParams.get('code_challenge_method'), 's256');
  const location = await consent(data.url, 'allow', 'oauth.person@example.com');
  const back = new URL(location);
  assert.equal(back.protocol, 'halvo:');
  const code = back.searchParams.get('code');
  assert.match(code, /^[0-9a-f-]{36}$/);

  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.session.user.email, 'oauth.person@example.com');
  assert.deepEqual(exchanged.data.session.user.app_metadata.providers, ['google']);

  const again = await rawToken('pkce', { auth_code: code, code_verifier: 'a'.repeat(64) },
    { 'X-Supabase-Api-Version': '2024-01-01' });
  assert.equal(again.status, 404);
  assert.equal(again.body.code, 'flow_state_not_found');
});

test('PKCE exchange checks the verifier (S256 and plain) and the code lifetime', async () => {
  const verifier = crypto.randomBytes(48).toString('hex');
  const s256 = crypto.createHash('sha256').update(verifier).digest('base64url');
  const authorize = (challenge, method, redirect = 'http://127.0.0.1:9/cb') =>
    `${standIn.url}/auth/v1/authorize?provider=apple&redirect_to=${encodeURIComponent(redirect)}`
    + `&code_challenge=${challenge}&code_challenge_method=${method}`;
  const codeOf = async (challenge, method) =>
    new URL(await consent(authorize(challenge, method), 'allow', standIn.demoEmail)).searchParams.get('code');
  const exchange = (code, v) => rawToken('pkce', { auth_code: code, code_verifier: v },
    { 'X-Supabase-Api-Version': '2024-01-01' });

  const code = await codeOf(s256, 'S256');
  const wrong = await exchange(code, verifier + 'x');
  assert.equal(wrong.status, 400);
  assert.equal(wrong.body.code, 'bad_code_verifier');
  const right = await exchange(code, verifier);
  assert.equal(right.status, 200);
  assert.equal(right.body.user.email, standIn.demoEmail);

  const plainCode = await codeOf(verifier, 'plain');
  assert.equal((await exchange(plainCode, verifier)).status, 200);

  const empty = await exchange('', verifier);
  assert.equal(empty.body.code, 'validation_failed');

  const late = await codeOf(s256, 's256');
  assert.equal((await control(standIn, 'auth/expire-codes')).expired >= 1, true);
  const expired = await exchange(late, verifier);
  assert.equal(expired.status, 422);
  assert.equal(expired.body.code, 'flow_state_expired');
});

test('browser sign-in refusals: deny, provider error, bad redirect, bad PKCE parameters', async () => {
  const challenge = crypto.createHash('sha256').update('v'.repeat(50)).digest('base64url');
  const url = (redirect, extra = `&code_challenge=${challenge}&code_challenge_method=s256`, provider = 'google') =>
    `${standIn.url}/auth/v1/authorize?provider=${provider}&redirect_to=${encodeURIComponent(redirect)}${extra}`;

  const denied = new URL(await consent(url('halvo://login-callback'), 'deny'));
  assert.equal(denied.searchParams.get('error'), 'access_denied');
  assert.ok(denied.searchParams.get('error_description'));
  assert.match(denied.hash, /error=access_denied/);
  const failed = new URL(await consent(url('http://localhost:8080/done?x=1'), 'error'));
  assert.equal(failed.searchParams.get('x'), '1');
  assert.equal(failed.searchParams.get('error'), 'server_error');
  assert.ok(failed.searchParams.get('error_code'));

  for (const [target, extra, provider] of [
    ['https://evil.example/cb', undefined, 'google'],
    ['http://127.0.0.1.evil.example/cb', undefined, 'google'],
    ['http://evil.example@127.0.0.1.evil.example/', undefined, 'google'],
    ['javascript:alert(1)', undefined, 'google'],
    ['halvo://elsewhere', undefined, 'google'],
    ['halvo://login-callback', '&code_challenge=short&code_challenge_method=s256', 'google'],
    ['halvo://login-callback', `&code_challenge=${challenge}`, 'google'],
    ['halvo://login-callback', `&code_challenge=${challenge}&code_challenge_method=md5`, 'google'],
    ['halvo://login-callback', '', 'google'],
    ['halvo://login-callback', undefined, 'github'],
  ]) {
    const res = await fetch(url(target, extra, provider), { redirect: 'manual' });
    assert.equal(res.status, 400, `${target} ${extra} ${provider}`);
  }
  const unknownState = await fetch(`${standIn.url}/auth/v1/consent?state=${crypto.randomUUID()}`);
  assert.equal(unknownState.status, 404);
});

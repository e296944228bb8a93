'use strict';
// The official Supabase client configured the way the phone simulator and the stand-in's
// conformance tests use it: Node 20 needs the ws package as realtime transport, sessions
// live in memory, and browser sign-in uses PKCE.
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

// Development defaults of halvo-local-backend (printed on its ready line).
const LOCAL_URL = 'http://127.0.0.1:54321';
const LOCAL_ANON_KEY =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjIwODEwMzA0MDAsImlhdCI6MTc2NTQ5NzYwMCwiaXNzIjoiaGFsdm8tbG9jYWwtYmFja2VuZCIsInJvbGUiOiJhbm9uIn0.VcfHC2IzYioFOVNm0TkH5kzVKquW8midJpv0LPMwhSY';
const DEMO_EMAIL = 'demo@halvo.local';
const DEMO_PASSWORD = 'halvo-demo-password';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => { items.set(key, value); },
    removeItem: (key) => { items.delete(key); },
  };
}

function makeClient(url, key, { vsn, autoRefreshToken = true, heartbeatIntervalMs } = {}) {
  const realtime = { transport: WebSocket };
  if (vsn) realtime.vsn = vsn;
  if (heartbeatIntervalMs) realtime.heartbeatIntervalMs = heartbeatIntervalMs;
  return createClient(url, key, {
    auth: { flowType: 'pkce', storage: memoryStorage(), persistSession: true, autoRefreshToken },
    realtime,
  });
}

module.exports = { makeClient, memoryStorage, LOCAL_URL, LOCAL_ANON_KEY, DEMO_EMAIL, DEMO_PASSWORD };

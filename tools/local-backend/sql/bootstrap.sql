-- What a hosted project provides before any user migration runs: the API roles, the auth
-- and storage schemas the policies and migrations refer to, and the realtime publication.
-- Also the stand-in's own bookkeeping (schema halvo_local). Idempotent: runs at every start.

create extension if not exists pgcrypto;

do $$
begin
    if not exists (select 1 from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
end
$$;

grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

create table if not exists auth.users (
    id                 uuid primary key default gen_random_uuid(),
    aud                text not null default 'authenticated',
    role               text not null default 'authenticated',
    email              text unique,
    encrypted_password text,
    email_confirmed_at timestamptz,
    last_sign_in_at    timestamptz,
    raw_app_meta_data  jsonb not null default '{"provider":"email","providers":["email"]}',
    raw_user_meta_data jsonb not null default '{}',
    created_at         timestamptz not null default now(),
    updated_at         timestamptz not null default now()
);

create table if not exists auth.sessions (
    id         uuid primary key default gen_random_uuid(),
    user_id    uuid not null references auth.users (id) on delete cascade,
    amr_method text not null default 'password',
    created_at timestamptz not null default now()
);

-- Only a SHA-256 digest of each refresh token is kept, so a copy of the database does not
-- hand out sessions.
create table if not exists auth.refresh_tokens (
    id           bigserial primary key,
    token_sha256 text not null unique,
    session_id   uuid not null references auth.sessions (id) on delete cascade,
    user_id      uuid not null references auth.users (id) on delete cascade,
    revoked      boolean not null default false,
    created_at   timestamptz not null default now()
);

create table if not exists auth.flow_state (
    id                    uuid primary key default gen_random_uuid(),
    provider              text not null,
    code_challenge        text not null,
    code_challenge_method text not null,
    redirect_to           text not null,
    auth_code             uuid unique,
    user_id               uuid references auth.users (id) on delete cascade,
    created_at            timestamptz not null default now()
);

create or replace function auth.jwt() returns jsonb language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                    auth.jwt() ->> 'sub')::uuid
$$;

create or replace function auth.role() returns text language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                    auth.jwt() ->> 'role')
$$;

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table if not exists storage.buckets (
    id         text primary key,
    name       text not null unique,
    owner      uuid,
    public     boolean not null default false,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);

create table if not exists storage.objects (
    id         uuid primary key default gen_random_uuid(),
    bucket_id  text references storage.buckets (id),
    name       text,
    owner      uuid,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    unique (bucket_id, name)
);
alter table storage.objects enable row level security;

do $$
begin
    if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
        create publication supabase_realtime;
    end if;
end
$$;

create schema if not exists halvo_local;
revoke all on schema halvo_local from public;

create table if not exists halvo_local.applied_migrations (
    name       text primary key,
    applied_at timestamptz not null default now()
);

-- Row changes of published tables wait here until the stand-in has delivered them.
create unlogged table if not exists halvo_local.changes (
    id               bigserial primary key,
    schema_name      text not null,
    table_name       text not null,
    type             text not null,
    record           jsonb,
    old_record       jsonb,
    commit_timestamp timestamptz not null default clock_timestamp()
);

-- Runs as the table's writer (often role authenticated), hence security definer.
create or replace function halvo_local.capture_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
declare
    change_id bigint;
begin
    insert into halvo_local.changes (schema_name, table_name, type, record, old_record)
    values (tg_table_schema, tg_table_name, tg_op,
            case when tg_op = 'DELETE' then null else to_jsonb(new) end,
            case when tg_op = 'INSERT' then null else to_jsonb(old) end)
    returning id into change_id;
    perform pg_notify('halvo_local_changes', change_id::text);
    return null;
end
$$;

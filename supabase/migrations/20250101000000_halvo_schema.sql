-- Halvo's tables, their row-level security, the public photo bucket and the realtime
-- publication. Apply to your project with `supabase db push` or paste into the SQL editor.
-- The file is idempotent so it can be applied again after a partial run.

-- Focus sessions, written by the phone app and read by the desktop app.
create table if not exists public.block_sessions (
    id                  uuid primary key default gen_random_uuid(),
    user_id             uuid not null references auth.users (id) on delete cascade,
    is_active           boolean not null default true,
    block_on_mac        boolean,
    start_time          timestamptz default now(),
    end_time            timestamptz,
    mac_blocked_domains text[],
    mac_focus_name      text,
    created_at          timestamptz not null default now(),
    updated_at          timestamptz not null default now()
);
create index if not exists block_sessions_active_user_idx
    on public.block_sessions (user_id) where is_active;

-- One row per computer of a user. Keyed by (user_id, device_name): the desktop app upserts
-- without naming a conflict column, so the primary key decides what a report replaces. With
-- this key a second report from the same computer refreshes last_seen, and a user's other
-- computers keep their own rows; a key of user_id alone would let computers overwrite
-- each other, and a generated id would add a row on every sign-in.
create table if not exists public.mac_devices (
    user_id     uuid not null references auth.users (id) on delete cascade,
    device_name text not null,
    last_seen   timestamptz not null default now(),
    primary key (user_id, device_name)
);

-- The profile shown by the desktop app; written by the phone app's account screens.
create table if not exists public.user_profiles (
    user_id      uuid primary key references auth.users (id) on delete cascade,
    display_name text,
    username     text unique,
    created_at   timestamptz not null default now()
);

alter table public.block_sessions enable row level security;
alter table public.mac_devices    enable row level security;
alter table public.user_profiles  enable row level security;

grant select, insert, update, delete on public.block_sessions to authenticated;
grant select, insert, update         on public.mac_devices    to authenticated;
grant select                         on public.user_profiles  to authenticated;

-- Policies compare with (select auth.uid()) so the claim is read once per statement.
drop policy if exists "own sessions are readable" on public.block_sessions;
create policy "own sessions are readable" on public.block_sessions
    for select to authenticated using (user_id = (select auth.uid()));
drop policy if exists "own sessions are insertable" on public.block_sessions;
create policy "own sessions are insertable" on public.block_sessions
    for insert to authenticated with check (user_id = (select auth.uid()));
drop policy if exists "own sessions are updatable" on public.block_sessions;
create policy "own sessions are updatable" on public.block_sessions
    for update to authenticated
    using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
drop policy if exists "own sessions are deletable" on public.block_sessions;
create policy "own sessions are deletable" on public.block_sessions
    for delete to authenticated using (user_id = (select auth.uid()));

drop policy if exists "own devices are readable" on public.mac_devices;
create policy "own devices are readable" on public.mac_devices
    for select to authenticated using (user_id = (select auth.uid()));
drop policy if exists "own devices are insertable" on public.mac_devices;
create policy "own devices are insertable" on public.mac_devices
    for insert to authenticated with check (user_id = (select auth.uid()));
drop policy if exists "own devices are updatable" on public.mac_devices;
create policy "own devices are updatable" on public.mac_devices
    for update to authenticated
    using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));

drop policy if exists "own profile is readable" on public.user_profiles;
create policy "own profile is readable" on public.user_profiles
    for select to authenticated using (user_id = (select auth.uid()));

-- Profile photos are fetched by plain URL without a token, so the bucket is public.
insert into storage.buckets (id, name, public)
values ('profile-photos', 'profile-photos', true)
on conflict (id) do update set public = excluded.public;

-- Change events for the desktop app's realtime channel.
do $$
begin
    if exists (select 1 from pg_publication where pubname = 'supabase_realtime')
       and not exists (select 1 from pg_publication_tables
                       where pubname = 'supabase_realtime'
                         and schemaname = 'public' and tablename = 'block_sessions') then
        alter publication supabase_realtime add table public.block_sessions;
    end if;
end
$$;

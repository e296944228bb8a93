-- Runs after the migrations at every start: hooks the change capture onto every table of the
-- realtime publication and builds its probe table. A probe is an empty copy of the table with
-- the same read policies and grants; to learn whether a subscriber may read a changed row,
-- the stand-in inserts the row into the probe and selects it under the subscriber's role and
-- claims, inside a transaction that it rolls back. So the table's own policies decide, also
-- for deleted rows that no longer exist in the table itself.
create schema if not exists halvo_probe;
revoke all on schema halvo_probe from public;
grant usage on schema halvo_probe to anon, authenticated, service_role;

do $$
declare
    t record;
    p record;
    probe text;
    r text;
begin
    for t in select schemaname, tablename from pg_publication_tables
             where pubname = 'supabase_realtime' loop
        execute format('drop trigger if exists halvo_local_capture on %I.%I',
                       t.schemaname, t.tablename);
        execute format('create trigger halvo_local_capture after insert or update or delete '
                       'on %I.%I for each row execute function halvo_local.capture_change()',
                       t.schemaname, t.tablename);

        probe := t.schemaname || '.' || t.tablename;
        execute format('drop table if exists halvo_probe.%I', probe);
        execute format('create table halvo_probe.%I (like %I.%I)', probe, t.schemaname, t.tablename);
        if (select c.relrowsecurity from pg_class c join pg_namespace n on n.oid = c.relnamespace
            where n.nspname = t.schemaname and c.relname = t.tablename) then
            execute format('alter table halvo_probe.%I enable row level security', probe);
        end if;
        foreach r in array array['anon', 'authenticated', 'service_role'] loop
            if has_table_privilege(r, format('%I.%I', t.schemaname, t.tablename), 'SELECT') then
                execute format('grant select on halvo_probe.%I to %I', probe, r);
            end if;
        end loop;
        for p in select policyname, permissive, roles, qual from pg_policies
                 where schemaname = t.schemaname and tablename = t.tablename
                   and cmd in ('SELECT', 'ALL') and qual is not null loop
            execute format('create policy %I on halvo_probe.%I as %s for select to %s using (%s)',
                           p.policyname, probe, p.permissive,
                           (select string_agg(quote_ident(x), ', ') from unnest(p.roles) x),
                           p.qual);
        end loop;
    end loop;
end
$$;

-- KerbNote companion: tables, roles and row-level security.
--
-- Written for a hosted Supabase project and for the local development backend
-- alike: every statement is idempotent, and what Supabase already provides (the
-- API roles, auth.uid()) is only created where it is missing.

-- The API roles. A hosted project has them; a bare PostgreSQL cluster does not.
do $$
begin
    if not exists (select from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit;
    end if;
end
$$;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

-- The caller's user id, from the verified access token's claims. Supabase ships
-- its own; this one reads the same settings the same way.
do $$
begin
    if to_regprocedure('auth.uid()') is null then
        create function auth.uid() returns uuid
            language sql stable
            as $f$
                select nullif(coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                                       nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'),
                              '')::uuid
            $f$;
    end if;
end
$$;

-- Helpers that the API never exposes.
create schema if not exists companion;
revoke all on schema companion from public;
grant usage on schema companion to authenticated, service_role;

-- One race of the local driver, as the companion uploads it.
create table if not exists public.journal_entries (
    id                  bigint generated always as identity primary key,
    user_id             uuid not null,
    session_date        timestamptz not null,
    platform            text not null,
    source              text not null,
    sim_id              bigint not null,
    lmu_result_guid     text not null,
    series_name         text,
    track_name          text,
    car_name            text,
    lmu_class           text,
    session_type        text,
    start_position      bigint,
    finish_position     bigint,
    incidents           bigint,
    fastest_lap_seconds double precision,
    lap_times           jsonb,
    final_tire_wear     jsonb,
    finish_status       text,
    dnf_reason          text,
    total_laps          bigint,
    most_laps_completed bigint,
    pitstops            bigint,
    seen_at             timestamptz,
    created_at          timestamptz not null default now(),
    updated_at          timestamptz not null default now(),
    constraint journal_entries_user_guid_key unique (user_id, lmu_result_guid),
    constraint journal_entries_guid_length check (char_length(lmu_result_guid) between 1 and 200),
    constraint journal_entries_text_lengths check (
        char_length(platform) <= 64 and char_length(source) <= 64
        and coalesce(char_length(series_name), 0) <= 500 and coalesce(char_length(track_name), 0) <= 500
        and coalesce(char_length(car_name), 0) <= 500 and coalesce(char_length(lmu_class), 0) <= 500
        and coalesce(char_length(session_type), 0) <= 64 and coalesce(char_length(finish_status), 0) <= 500
        and coalesce(char_length(dnf_reason), 0) <= 2000),
    constraint journal_entries_lap_times_array check (lap_times is null or jsonb_typeof(lap_times) = 'array'),
    constraint journal_entries_tire_wear_object check (
        final_tire_wear is null or jsonb_typeof(final_tire_wear) = 'object')
);

-- The driver's account on a racing platform, one per user and platform.
create table if not exists public.linked_accounts (
    id              bigint generated always as identity primary key,
    user_id         uuid not null,
    platform        text not null,
    external_handle text not null,
    status          text not null default 'linked',
    last_synced_at  timestamptz,
    created_at      timestamptz not null default now(),
    updated_at      timestamptz not null default now(),
    constraint linked_accounts_user_platform_key unique (user_id, platform),
    constraint linked_accounts_text_lengths check (
        char_length(platform) <= 64 and char_length(external_handle) <= 200 and char_length(status) <= 64)
);

-- Totals per linked handle, rebuilt by recompute_lmu_aggregates.
create table if not exists public.lmu_aggregates (
    user_id         uuid not null,
    handle          text not null,
    races           bigint not null,
    wins            bigint not null,
    podiums         bigint not null,
    best_finish     bigint,
    total_incidents bigint not null,
    total_laps      bigint not null,
    last_race_at    timestamptz,
    updated_at      timestamptz not null default now(),
    primary key (user_id, handle)
);

-- One paired companion. Only a hash of its current refresh token is kept; a
-- refresh replaces it, so an earlier token no longer matches anything.
create table if not exists public.companion_sessions (
    id                 uuid primary key default gen_random_uuid(),
    user_id            uuid not null,
    refresh_token_hash text not null unique,
    revoked            boolean not null default false,
    revoked_at         timestamptz,
    created_at         timestamptz not null default now(),
    last_used_at       timestamptz not null default now()
);
create index if not exists companion_sessions_user on public.companion_sessions (user_id);

-- Six-digit codes the phone shows, kept only as hashes. Every failed redemption
-- anywhere counts against every live code, so that guessing across many
-- addresses cannot outlast a code's few minutes either.
create table if not exists public.pairing_codes (
    id          bigint generated always as identity primary key,
    user_id     uuid not null,
    code_hash   text not null,
    expires_at  timestamptz not null,
    attempts    integer not null default 0,
    consumed_at timestamptz,
    created_at  timestamptz not null default now()
);
create unique index if not exists pairing_codes_live_hash on public.pairing_codes (code_hash)
    where consumed_at is null;

-- Failed redemptions per client address, for the rate limit.
create table if not exists public.pairing_attempts (
    client       text not null,
    attempted_at timestamptz not null default now()
);
create index if not exists pairing_attempts_client on public.pairing_attempts (client, attempted_at);

-- Row-level security: a caller reads and writes only its own user's rows; the
-- session and pairing tables are reached only through the functions.
alter table public.journal_entries enable row level security;
alter table public.linked_accounts enable row level security;
alter table public.lmu_aggregates enable row level security;
alter table public.companion_sessions enable row level security;
alter table public.pairing_codes enable row level security;
alter table public.pairing_attempts enable row level security;

drop policy if exists journal_entries_own on public.journal_entries;
create policy journal_entries_own on public.journal_entries for all to authenticated
    using (user_id = auth.uid()) with check (user_id = auth.uid());
drop policy if exists linked_accounts_own on public.linked_accounts;
create policy linked_accounts_own on public.linked_accounts for all to authenticated
    using (user_id = auth.uid()) with check (user_id = auth.uid());
drop policy if exists lmu_aggregates_own on public.lmu_aggregates;
create policy lmu_aggregates_own on public.lmu_aggregates for select to authenticated
    using (user_id = auth.uid());

revoke all on public.journal_entries, public.linked_accounts, public.lmu_aggregates, public.companion_sessions,
    public.pairing_codes, public.pairing_attempts from anon, authenticated;
grant select, insert, update, delete on public.journal_entries, public.linked_accounts to authenticated;
grant select on public.lmu_aggregates to authenticated;

-- KerbNote companion: the functions behind pairing, refresh, revocation, wiping
-- and the aggregate recompute. Idempotent.
--
-- The caller is known only from the verified access token's claims
-- (request.jwt.claims): "sub" is the user, "sid" the companion session. Error
-- codes follow PostgREST's convention: SQLSTATE PTxyz answers HTTP status xyz.

-- One claim of the verified access token; absent without one.
create or replace function companion.claim(p_name text) returns text
    language sql stable
    as $$ select nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> p_name $$;

-- A call from a companion must come from a live session: a session that was
-- wiped answers 401, one that was revoked raises P0401 with the message the
-- companion looks for. Calls without a session claim (the phone) pass.
create or replace function companion.assert_session_active() returns void
    language plpgsql stable security definer
    set search_path = ''
    as $$
declare
    v_sid     text := companion.claim('sid');
    v_revoked boolean;
begin
    if v_sid is null then
        return;
    end if;
    select s.revoked into v_revoked
      from public.companion_sessions s
     where s.id = v_sid::uuid and s.user_id = auth.uid();
    if not found then
        raise exception using errcode = 'PT401', message = 'companion_session_not_found';
    end if;
    if v_revoked then
        raise exception using errcode = 'P0401', message = 'companion_session_revoked',
            hint = 'Pair the companion again from the phone.';
    end if;
end
$$;

-- The check every session call starts with; also records the session's last use
-- (at most once a minute, so that a backfill does not rewrite the row per batch).
create or replace function public.companion_session_check() returns void
    language plpgsql security definer
    set search_path = ''
    as $$
declare
    v_sid text := companion.claim('sid');
begin
    if auth.uid() is null then
        raise exception using errcode = 'PT401', message = 'not_authenticated';
    end if;
    perform companion.assert_session_active();
    if v_sid is not null then
        update public.companion_sessions
           set last_used_at = now()
         where id = v_sid::uuid and last_used_at < now() - interval '1 minute';
    end if;
end
$$;

-- Writes from a revoked companion fail, however they reach the table.
create or replace function companion.guard_companion_write() returns trigger
    language plpgsql security definer
    set search_path = ''
    as $$
begin
    perform companion.assert_session_active();
    return null;
end
$$;

create or replace function companion.touch_updated_at() returns trigger
    language plpgsql
    set search_path = ''
    as $$
begin
    new.updated_at := now();
    return new;
end
$$;

drop trigger if exists journal_entries_companion_guard on public.journal_entries;
create trigger journal_entries_companion_guard before insert or update on public.journal_entries
    for each statement execute function companion.guard_companion_write();
drop trigger if exists linked_accounts_companion_guard on public.linked_accounts;
create trigger linked_accounts_companion_guard before insert or update on public.linked_accounts
    for each statement execute function companion.guard_companion_write();
drop trigger if exists journal_entries_updated_at on public.journal_entries;
create trigger journal_entries_updated_at before update on public.journal_entries
    for each row execute function companion.touch_updated_at();
drop trigger if exists linked_accounts_updated_at on public.linked_accounts;
create trigger linked_accounts_updated_at before update on public.linked_accounts
    for each row execute function companion.touch_updated_at();

create or replace function companion.hash_secret(p_secret text) returns text
    language sql immutable
    as $$ select encode(sha256(convert_to(p_secret, 'UTF8')), 'hex') $$;

-- A new six-digit code for the calling user (the phone's "pair a computer"),
-- valid for ten minutes. Returns the code; only its hash is stored.
create or replace function public.create_pairing_code() returns text
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    v_user uuid := auth.uid();
    v_code text;
begin
    if v_user is null then
        raise exception using errcode = 'PT401', message = 'not_authenticated';
    end if;
    delete from public.pairing_codes
     where expires_at < now() - interval '1 day' or (consumed_at is null and expires_at < now());
    loop
        -- 32 random bits of a version-4 UUID, from the server's strong random source.
        v_code := lpad(((('x' || left(replace(gen_random_uuid()::text, '-', ''), 8))::bit(32)::bigint)
                        % 1000000)::text, 6, '0');
        begin
            insert into public.pairing_codes (user_id, code_hash, expires_at)
            values (v_user, companion.hash_secret(v_code), now() + interval '10 minutes');
            return v_code;
        exception when unique_violation then
            -- Another user's live code: draw again.
        end;
    end loop;
end
$$;

-- Redeems a code for a new companion session. The refresh token is made by the
-- caller (the pairing endpoint) and arrives here hashed. Returns
-- {"status": "ok", "user_id", "session_id"}, {"status": "invalid"} or
-- {"status": "rate_limited"}; a failure is recorded, so it is not raised.
create or replace function public.redeem_pairing_code(p_code text, p_client text, p_refresh_token_hash text)
    returns jsonb
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    c_window     constant interval := interval '10 minutes';
    c_max_fails  constant integer := 5;
    c_code_fails constant integer := 20;
    v_failures   integer;
    v_code       public.pairing_codes;
    v_session    uuid;
begin
    if p_client is null or p_refresh_token_hash is null or char_length(p_refresh_token_hash) < 32 then
        raise exception using errcode = '22023', message = 'redeem_pairing_code: missing argument';
    end if;
    select count(*) into v_failures
      from public.pairing_attempts a
     where a.client = p_client and a.attempted_at > now() - c_window;
    if v_failures >= c_max_fails then
        return jsonb_build_object('status', 'rate_limited');
    end if;

    select * into v_code
      from public.pairing_codes pc
     where p_code ~ '^[0-9]{6}$'
       and pc.code_hash = companion.hash_secret(p_code)
       and pc.consumed_at is null and pc.expires_at > now() and pc.attempts < c_code_fails
       for update;
    if not found then
        delete from public.pairing_attempts where attempted_at < now() - interval '1 day';
        insert into public.pairing_attempts (client) values (p_client);
        update public.pairing_codes
           set attempts = attempts + 1
         where consumed_at is null and expires_at > now();
        return jsonb_build_object('status', 'invalid');
    end if;

    update public.pairing_codes set consumed_at = now(), attempts = attempts + 1 where id = v_code.id;
    insert into public.companion_sessions (user_id, refresh_token_hash)
    values (v_code.user_id, p_refresh_token_hash)
    returning id into v_session;
    return jsonb_build_object('status', 'ok', 'user_id', v_code.user_id, 'session_id', v_session);
end
$$;

-- Exchanges the current refresh token of a session (hashed) for a new one. A
-- token that was already exchanged matches nothing and is refused. Returns
-- {"status": "ok", "user_id", "session_id"}, {"status": "revoked"} or
-- {"status": "refused"}.
create or replace function public.refresh_companion_session(p_refresh_token_hash text,
                                                            p_new_refresh_token_hash text)
    returns jsonb
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    v_id      uuid;
    v_user    uuid;
    v_revoked boolean;
begin
    if p_new_refresh_token_hash is null or char_length(p_new_refresh_token_hash) < 32 then
        raise exception using errcode = '22023', message = 'refresh_companion_session: missing argument';
    end if;
    -- One statement: of two refreshes with the same token, exactly one wins.
    update public.companion_sessions
       set refresh_token_hash = p_new_refresh_token_hash, last_used_at = now()
     where refresh_token_hash = p_refresh_token_hash and not revoked
    returning id, user_id into v_id, v_user;
    if found then
        return jsonb_build_object('status', 'ok', 'user_id', v_user, 'session_id', v_id);
    end if;
    select s.revoked into v_revoked from public.companion_sessions s where s.refresh_token_hash = p_refresh_token_hash;
    return jsonb_build_object('status', case when v_revoked then 'revoked' else 'refused' end);
end
$$;

-- Revokes the calling companion's session (from the phone, without a session
-- claim: every companion of the user). Returns {"revoked": count}.
create or replace function public.revoke_companion() returns jsonb
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    v_user uuid := auth.uid();
    v_sid  text := companion.claim('sid');
    v_count integer;
begin
    if v_user is null then
        raise exception using errcode = 'PT401', message = 'not_authenticated';
    end if;
    perform companion.assert_session_active();
    update public.companion_sessions
       set revoked = true, revoked_at = now()
     where user_id = v_user and not revoked and (v_sid is null or id = v_sid::uuid);
    get diagnostics v_count = row_count;
    return jsonb_build_object('revoked', v_count);
end
$$;

-- Erases everything the companion put in the backend for the calling user: its
-- journal entries, the LMU linked account and aggregates, and every companion
-- session. Journal entries made elsewhere stay. Returns the three counts.
create or replace function public.wipe_companion_data() returns jsonb
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    v_user     uuid := auth.uid();
    v_entries  integer;
    v_accounts integer;
    v_sessions integer;
begin
    if v_user is null then
        raise exception using errcode = 'PT401', message = 'not_authenticated';
    end if;
    perform companion.assert_session_active();
    delete from public.journal_entries where user_id = v_user and source = 'lmu_companion';
    get diagnostics v_entries = row_count;
    delete from public.linked_accounts where user_id = v_user and platform = 'lmu';
    get diagnostics v_accounts = row_count;
    delete from public.lmu_aggregates where user_id = v_user;
    delete from public.companion_sessions where user_id = v_user;
    get diagnostics v_sessions = row_count;
    return jsonb_build_object('journal_entries_deleted', v_entries, 'linked_accounts_deleted', v_accounts,
                              'companion_sessions_deleted', v_sessions);
end
$$;

-- Rebuilds the calling user's LMU totals under the given handle.
create or replace function public.recompute_lmu_aggregates(p_handle text) returns void
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    v_user uuid := auth.uid();
begin
    if v_user is null then
        raise exception using errcode = 'PT401', message = 'not_authenticated';
    end if;
    perform companion.assert_session_active();
    if p_handle is null or btrim(p_handle) = '' or char_length(p_handle) > 200 then
        raise exception using errcode = '22023', message = 'recompute_lmu_aggregates: p_handle must be a non-empty handle';
    end if;
    insert into public.lmu_aggregates as a (user_id, handle, races, wins, podiums, best_finish, total_incidents,
                                            total_laps, last_race_at, updated_at)
    select v_user, p_handle, count(*), count(*) filter (where j.finish_position = 1),
           count(*) filter (where j.finish_position between 1 and 3), min(j.finish_position),
           coalesce(sum(j.incidents), 0), coalesce(sum(j.total_laps), 0), max(j.session_date), now()
      from public.journal_entries j
     where j.user_id = v_user and j.platform = 'lmu'
    on conflict (user_id, handle) do update
       set races = excluded.races, wins = excluded.wins, podiums = excluded.podiums,
           best_finish = excluded.best_finish, total_incidents = excluded.total_incidents,
           total_laps = excluded.total_laps, last_race_at = excluded.last_race_at, updated_at = now();
end
$$;

-- Who may call what: the pairing functions only the pairing endpoints (service
-- role); the rest any signed-in caller, for its own user only.
revoke all on all functions in schema companion from public;
grant execute on function companion.claim(text), companion.assert_session_active(),
    companion.guard_companion_write(), companion.touch_updated_at() to authenticated, service_role;

revoke all on function public.create_pairing_code(), public.redeem_pairing_code(text, text, text),
    public.refresh_companion_session(text, text), public.revoke_companion(), public.wipe_companion_data(),
    public.recompute_lmu_aggregates(text), public.companion_session_check() from public, anon;
grant execute on function public.redeem_pairing_code(text, text, text),
    public.refresh_companion_session(text, text) to service_role;
grant execute on function public.create_pairing_code(), public.revoke_companion(), public.wipe_companion_data(),
    public.recompute_lmu_aggregates(text), public.companion_session_check() to authenticated;

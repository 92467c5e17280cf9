-- KerbNote companion: how wrong pairing codes are bounded. Idempotent.
--
-- Until now every failed redemption counted against every live code and retired
-- all of them after 20, so a stranger's guesses voided the codes of users who did
-- nothing. Guessing is now bounded without touching anyone's code: per client as
-- before, and by the rate of failed redemptions of all clients together. Past
-- either limit a redemption is refused unchecked ("rate_limited"), and the codes
-- stay valid for when the guessing stops.

-- The clean-up of old attempts and the count of the recent ones read by time.
create index if not exists pairing_attempts_time on public.pairing_attempts (attempted_at);

comment on column public.pairing_codes.attempts is
    'Redemptions of this code (0 or 1); failed guesses are counted in pairing_attempts.';

create or replace function public.redeem_pairing_code(p_code text, p_client text, p_refresh_token_hash text)
    returns jsonb
    language plpgsql volatile security definer
    set search_path = ''
    as $$
declare
    -- One client: 5 wrong codes in 10 minutes.
    c_window        constant interval := interval '10 minutes';
    c_max_fails     constant integer := 5;
    -- Everyone together: 30 wrong codes a minute, so that a code lives through at
    -- most 300 guesses in its 10 minutes however many addresses guess.
    c_global_window constant interval := interval '1 minute';
    c_global_fails  constant integer := 30;
    v_failures      integer;
    v_code          public.pairing_codes;
    v_session       uuid;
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
    select count(*) into v_failures
      from public.pairing_attempts a
     where a.attempted_at > now() - c_global_window;
    if v_failures >= c_global_fails then
        return jsonb_build_object('status', 'rate_limited');
    end if;

    select * into v_code
      from public.pairing_codes pc
     where p_code ~ '^[0-9]{6}$'
       and pc.code_hash = companion.hash_secret(p_code)
       and pc.consumed_at is null and pc.expires_at > now()
       for update;
    if not found then
        delete from public.pairing_attempts where attempted_at < now() - interval '1 day';
        insert into public.pairing_attempts (client) values (p_client);
        return jsonb_build_object('status', 'invalid');
    end if;

    update public.pairing_codes set consumed_at = now(), attempts = attempts + 1 where id = v_code.id;
    insert into public.companion_sessions (user_id, refresh_token_hash)
    values (v_code.user_id, p_refresh_token_hash)
    returning id into v_session;
    return jsonb_build_object('status', 'ok', 'user_id', v_code.user_id, 'session_id', v_session);
end
$$;

revoke all on function public.redeem_pairing_code(text, text, text) from public, anon, authenticated;
grant execute on function public.redeem_pairing_code(text, text, text) to service_role;

#!/usr/bin/env bash
# A race arrives from the Windows build, under Wine with a display and the local
# backend on loopback: the command line pairs and stores the session in the
# Windows credential store; the companion started as at sign-in finds the
# Results folder in the Wine user's Documents, watches it, and a race written
# there becomes a row in PostgreSQL; a second launch hands over to the running
# one and ends. Called by scripts/test-windows with WINEPREFIX and DISPLAY set
# and wineboot done; KN_BUILD_DIR is the native build with the gateway.
# Usage: test_race_arrives.sh DEPLOY-DIR WORK-DIR PORT
# Ends with the line "N passed, N failed".
set -uo pipefail
deploy=$1 work=$2 port=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
passed=0 failed=0
check() { # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "PASS race: $name"
    passed=$((passed + 1))
  else
    echo "FAIL race: $name"
    failed=$((failed + 1))
  fi
}
companion_pid=
finish() {
  [ -n "$companion_pid" ] && kill "$companion_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  backend stop >/dev/null 2>&1
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
backend() { KN_BACKEND_STATE_DIR=$work/backend KN_GATEWAY_PORT=$port "$root/scripts/dev-backend" "$@"; }
windows_value() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local seconds=$1 waited
  shift
  for waited in $(seq 1 "$seconds"); do
    "$@" && return 0
    sleep 1
  done
  "$@"
}

rm -rf "$work"
mkdir -p "$work"
check "the local backend starts on port $port" backend start
code=$(backend mint-code wine-driver 2>/dev/null)
user_id=$(backend user-id wine-driver)
rows() {
  # psql interpolates variables only in what it reads, not in -c.
  echo "select count(*) from journal_entries where user_id = :'uid'" |
    backend psql -X -At -v uid="$user_id" 2>/dev/null
}

# The session is stored in the credential store, never in a file.
pair() {
  local output
  output=$(wine "$deploy/kerbnote-companion-cli.exe" pair "$code" 2>&1)
  local status=$?
  [ "$status" -eq 0 ] || { echo "  pair $code ended with $status: $output" | tail -n 5 >&2; return 1; }
}
check "kerbnote-companion-cli.exe pair CODE pairs" pair
in_credential_store() {
  wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r' | grep -q 'KerbNote Companion/' ||
    { echo "  no KerbNote Companion credential in the Windows credential store" >&2; return 1; }
}
check "the session is in the Windows credential store" in_credential_store

# The game's folders in the Wine user's Documents, the driver's profile with them.
documents=$(unix_path "$(windows_value USERPROFILE)\\Documents")
game="$documents/Le Mans Ultimate"
results="$game/UserData/Log/Results"
mkdir -p "$results" "$game/UserData/player"
printf '{"DRIVER":{"Player Name":"Ann Driver"}}\n' >"$game/UserData/player/Settings.JSON"
data=$(unix_path "$(windows_value APPDATA)\\KerbNote\\KerbNote Companion")
log=$data/kerbnote_companion.log

wine "$deploy/kerbnote-companion.exe" --startup >"$work/companion.out" 2>&1 &
companion_pid=$!
watching() { grep -q "watching .*Le Mans Ultimate.*Results" "$log" 2>/dev/null; }
check "the companion finds the Results folder in Documents and watches it" wait_for 90 watching ||
  { echo "  log: $log" >&2; tail -n 20 "$log" >&2 2>/dev/null; }

before=$(rows)
stamp=$(date -u +%s)
sed -e "s|<DateTime>1748636130</DateTime>|<DateTime>$stamp</DateTime>|" "$root/tests/fixtures/sync/race.xml" \
  >"$results/.incoming"
mv "$results/.incoming" "$results/$(date -u -d "@$stamp" +%Y_%m_%d_%H_%M_%S)-R1.xml"
arrived() { [ "$(rows)" -gt "${before:-0}" ]; }
check "a race written there becomes a row in PostgreSQL" wait_for 120 arrived ||
  { echo "  rows for $user_id: $(rows); log: $log" >&2; tail -n 20 "$log" >&2 2>/dev/null; }

second_launch() {
  timeout 60 wine "$deploy/kerbnote-companion.exe" >/dev/null 2>&1
  local status=$?
  [ "$status" -eq 0 ] || { echo "  the second launch ended with $status" >&2; return 1; }
  kill -0 "$companion_pid" 2>/dev/null || { echo "  the first companion is gone" >&2; return 1; }
}
check "a second launch hands over to the running one and ends" second_launch

finish

#!/usr/bin/env bash
# A race arrives from the Windows build, under Wine with a display and the local
# backend on loopback: the command line pairs and stores the session in the
# Windows credential store; the companion started as at sign-in finds the
# Results folder in the Wine user's Documents, watches it, and a race written
# there becomes a row in PostgreSQL; a second launch hands over to the running
# one and ends; the Settings tab's launch-at-sign-in switch, clicked in the real
# window, writes the Run value; Quit (asked by "--quit", as the uninstaller does)
# ends the companion with exit code 0; started again with the game only in a
# Steam library that Steam's registry value names, it finds it there and a race
# written there arrives too. Called by scripts/test-windows with WINEPREFIX and
# DISPLAY set and wineboot done; KN_BUILD_DIR is the native build with the gateway.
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
rows() { # the driver's rows in journal_entries; "unknown" when the database does not answer
  local count tries
  for tries in 1 2 3 4 5; do
    # psql interpolates variables only in what it reads, not in -c.
    count=$(echo "select count(*) from journal_entries where user_id = :'uid'" |
      backend psql -X -At -v uid="$user_id" 2>"$work/psql.err")
    [[ $count =~ ^[0-9]+$ ]] && { echo "$count"; return; }
    sleep 1
  done
  echo "  psql: $(head -n 3 "$work/psql.err")" >&2
  echo unknown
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
# Paths in the log are shortened to their last two names.
watching() { grep -q "watching .*Log.Results" "$log" 2>/dev/null; }
check "the companion finds the Results folder in Documents and watches it" wait_for 90 watching ||
  { echo "  log: $log" >&2; tail -n 20 "$log" >&2 2>/dev/null; }

before=$(rows)
stamp=$(date -u +%s)
sed -e "s|<DateTime>1748636130</DateTime>|<DateTime>$stamp</DateTime>|" "$root/tests/fixtures/sync/race.xml" \
  >"$results/.incoming"
mv "$results/.incoming" "$results/$(date -u -d "@$stamp" +%Y_%m_%d_%H_%M_%S)-R1.xml"
# A row more than before; a count that could not be read is no arrival.
arrived() {
  local now
  now=$(rows)
  [[ $before =~ ^[0-9]+$ && $now =~ ^[0-9]+$ ]] && [ "$now" -gt "$before" ]
}
check "a race written there becomes a row in PostgreSQL" wait_for 120 arrived ||
  { echo "  rows for $user_id: $(rows); log: $log" >&2; tail -n 20 "$log" >&2 2>/dev/null; }

second_launch() {
  timeout 60 wine "$deploy/kerbnote-companion.exe" >/dev/null 2>&1
  local status=$?
  [ "$status" -eq 0 ] || { echo "  the second launch ended with $status" >&2; return 1; }
  kill -0 "$companion_pid" 2>/dev/null || { echo "  the first companion is gone" >&2; return 1; }
}
check "a second launch hands over to the running one and ends" second_launch

# Launch at sign-in, switched on in the window the second launch showed: the
# Settings tab, then its switch (places as the panel lays them out at its size).
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
shot() { command -v import >/dev/null && import -window root "$work/$1.png" 2>/dev/null; }
run_value() { wine reg query "$run_key" /v "KerbNote Companion" 2>/dev/null | tr -d '\r' | grep 'REG_SZ'; }
switch_on() {
  local window
  wait_for 30 xdotool search --onlyvisible --name '^KerbNote Companion$' >/dev/null ||
    { echo "  no visible window named KerbNote Companion" >&2; shot no-window; return 1; }
  window=$(xdotool search --onlyvisible --name '^KerbNote Companion$' | head -n 1)
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 1
  xdotool mousemove --window "$window" 646 129 click 1
  sleep 1
  shot settings-tab
  xdotool mousemove --window "$window" 391 427 click 1
  wait_for 10 run_value >/dev/null || { echo "  no Run value after the click (screens: $work/*.png)" >&2; shot after-click; return 1; }
  run_value | grep -qi 'kerbnote-companion.exe" --startup' ||
    { echo "  the Run value does not start the program hidden: $(run_value)" >&2; return 1; }
}
check "the launch-at-sign-in switch writes the Run value" switch_on

backtrace() { # every thread of the running companion, as winedbg sees them
  local wpid
  wpid=$(winedbg --command "info proc" 2>/dev/null | tr -d '\r' | awk '/kerbnote-companion/ {print $1; exit}')
  [ -n "$wpid" ] && printf 'attach 0x%s\nbt all\ndetach\nquit\n' "$wpid" | timeout 60 winedbg
}
# Quit, asked by a later launch as the uninstaller does; the tray's Quit runs the same steps.
quit_companion() {
  local status=0 waited
  timeout 60 wine "$deploy/kerbnote-companion.exe" --quit >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "  kerbnote-companion.exe --quit ended with $status" >&2; return 1; }
  for waited in $(seq 1 30); do
    kill -0 "$companion_pid" 2>/dev/null || break
    # Where it waits, for whoever reads a failure.
    [ "$waited" -eq 10 ] && backtrace >"$work/quit-backtrace.txt" 2>&1
    sleep 1
  done
  if kill -0 "$companion_pid" 2>/dev/null; then
    echo "  the companion still runs 30 s after --quit (its threads 10 s after: $work/quit-backtrace.txt)" >&2
    return 1
  fi
  wait "$companion_pid"
  status=$?
  companion_pid=
  [ "$status" -eq 0 ] || { echo "  the companion ended with exit code $status" >&2; return 1; }
}
check "Quit ends the companion with exit code 0" quit_companion

# The game only in a Steam library: Steam's registry value names its folder (with
# "/", as Steam writes it), and the remembered Documents folder is gone.
rm -rf "$game.moved"
mv "$game" "$game.moved"
steam_windows='C:\Steam Library'
steam_game="$(unix_path "$steam_windows")/steamapps/common/Le Mans Ultimate"
mkdir -p "$steam_game/UserData/Log/Results" "$steam_game/UserData/player"
cp "$game.moved/UserData/player/Settings.JSON" "$steam_game/UserData/player/"
wine reg add 'HKCU\Software\Valve\Steam' /v SteamPath /d 'c:/steam library' /f >/dev/null 2>&1
watch_lines() { # the number of "watching" lines in the log (0 without a log)
  local count
  count=$(grep -c 'watching .*Results' "$log" 2>/dev/null)
  echo "${count:-0}"
}
watched_before=$(watch_lines)
wine "$deploy/kerbnote-companion.exe" --startup >>"$work/companion.out" 2>&1 &
companion_pid=$!
# It remembers the folder it found: the one in the Steam library.
remembered() {
  wine reg query 'HKCU\Software\KerbNote\KerbNote Companion' /v kerbnote_agent_lmu_results_path 2>/dev/null |
    tr -d '\r' | grep REG_SZ
}
watching_steam() { [ "$(watch_lines)" -gt "$watched_before" ] && remembered | grep -qi 'steam library'; }
check "started again, it finds the game through Steam's registry value" wait_for 90 watching_steam ||
  { echo "  remembered: $(remembered)" >&2; tail -n 20 "$log" >&2 2>/dev/null; }
before=$(rows)
stamp=$((stamp + 60))
sed -e "s|<DateTime>1748636130</DateTime>|<DateTime>$stamp</DateTime>|" "$root/tests/fixtures/sync/race.xml" \
  >"$steam_game/UserData/Log/Results/.incoming"
mv "$steam_game/UserData/Log/Results/.incoming" \
  "$steam_game/UserData/Log/Results/$(date -u -d "@$stamp" +%Y_%m_%d_%H_%M_%S)-R1.xml"
check "a race written in the Steam library becomes a row in PostgreSQL" wait_for 120 arrived ||
  { echo "  rows for $user_id: $(rows); log: $log" >&2; tail -n 20 "$log" >&2 2>/dev/null; }
check "Quit ends it again with exit code 0" quit_companion

finish

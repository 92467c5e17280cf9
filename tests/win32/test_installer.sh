#!/usr/bin/env bash
# The per-user installer around the real program under Wine: install, the
# installed program starts and logs its start-up line, uninstall keeping the
# user's data, uninstall with /PURGE. Called by scripts/test-windows with
# WINEPREFIX set, wineboot done and a display (DISPLAY) for the program.
# Usage: test_installer.sh SETUP.exe
# KN_INSTALLER_STAND_IN=1: the installer wraps a stand-in program, which is not started.
# Ends with the line "N passed, N failed".
set -uo pipefail
setup=$1
passed=0 failed=0
check() { # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "PASS installer: $name"
    passed=$((passed + 1))
  else
    echo "FAIL installer: $name"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

windows_value() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
programs=$(unix_path "$(windows_value LOCALAPPDATA)\\Programs\\KerbNote Companion")
start_menu=$(unix_path "$(windows_value APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\KerbNote Companion.lnk")
data=$(unix_path "$(windows_value APPDATA)\\KerbNote\\KerbNote Companion")
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KerbNote Companion'
settings_key='HKCU\Software\KerbNote\KerbNote Companion'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
has_value() { wine reg query "$1" /v "$2" >/dev/null 2>&1; }
has_key() { wine reg query "$1" >/dev/null 2>&1; }
# The uninstaller runs on from a copy: wait for every Wine process, but not for ever.
run_and_wait() { wine "$@" >/dev/null 2>&1; timeout 120 wineserver -w; }

install() { run_and_wait "$setup" /S; }
# What the companion leaves while it runs: settings, a log, the queue,
# launch at sign-in and the install marker.
use_the_program() {
  mkdir -p "$data/queue"
  echo "a log line" >"$data/kerbnote_companion.log"
  echo "{}" >"$data/queue/entry.json"
  echo "paired" >"$programs/.session_marker"
  wine reg add "$settings_key" /v kerbnote_agent_locale /d de /f >/dev/null 2>&1
  wine reg add "$run_key" /v "KerbNote Companion" /d "\"$(windows_value LOCALAPPDATA)\\Programs\\KerbNote Companion\\kerbnote-companion.exe\" --startup" /f >/dev/null 2>&1
}

install
check "installs the program under %LOCALAPPDATA%\\Programs" test -f "$programs/kerbnote-companion.exe"
check "installs the files beside it" test -f "$programs/platforms/qwindows.dll"
# The marker is the program's own record of a sign-in made after this install.
check "brings no install marker" test ! -e "$programs/.session_marker"

# The installed program starts (hidden in the tray, as at sign-in) and logs its
# start-up line; it is then asked to quit, as the uninstaller does.
started_lines() { # the number of start-up lines in the log (0 without a log)
  local count
  count=$(grep -c "KerbNote Companion .* starting" "$data/kerbnote_companion.log" 2>/dev/null)
  echo "${count:-0}"
}
# start_installed: starts the installed program as at sign-in and waits up to 60 s
# for its start-up line; sets $started (whether it logged it) and $pid.
start_installed() {
  local before waited
  before=$(started_lines)
  wine "$programs/kerbnote-companion.exe" --startup >/dev/null 2>&1 &
  pid=$!
  started=
  for waited in $(seq 1 60); do
    [ "$(started_lines)" -gt "$before" ] && { started=1; return; }
    sleep 1
  done
}
program_starts() {
  local waited status=0
  start_installed
  timeout 60 wine "$programs/kerbnote-companion.exe" --quit >/dev/null 2>&1 || status=$?
  for waited in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "  the program still runs 30 s after --quit (ended by force)" >&2
    kill -9 "$pid" 2>/dev/null
    status=1
  fi
  wait "$pid" 2>/dev/null
  [ -n "$started" ] ||
    { echo "  no start-up line in $data/kerbnote_companion.log within 60 s" >&2; return 1; }
  [ "$status" -eq 0 ] || { echo "  --quit did not end it (status $status)" >&2; return 1; }
}
if [ -z "${KN_INSTALLER_STAND_IN:-}" ]; then
  check "the installed program starts, logs its start-up line and ends on --quit" program_starts
fi
check "adds a Start-menu entry" test -f "$start_menu"
check "lists itself under the user's installed apps" has_value "$uninstall_key" UninstallString
check "needs no administrator: nothing for all users" bash -c "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KerbNote Companion' >/dev/null 2>&1"

use_the_program
running=
if [ -z "${KN_INSTALLER_STAND_IN:-}" ]; then
  # Uninstalled while it runs: the uninstaller ends it first.
  start_installed
  running=$pid
fi
run_and_wait "$programs/Uninstall.exe" /S
if [ -n "$running" ]; then
  ended() { ! kill -0 "$running" 2>/dev/null; }
  check "uninstall ends the running companion" ended
  kill -9 "$running" 2>/dev/null
  wait "$running" 2>/dev/null
fi
check "uninstall removes the program folder, marker included" test ! -e "$programs"
check "uninstall removes the Start-menu entry" test ! -e "$start_menu"
check "uninstall removes launch at sign-in" bash -c "! wine reg query '$run_key' /v 'KerbNote Companion' >/dev/null 2>&1"
check "uninstall removes its entry under installed apps" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
check "uninstall keeps the user's data" test -f "$data/queue/entry.json" -a -f "$data/kerbnote_companion.log"
check "uninstall keeps the user's settings" has_value "$settings_key" kerbnote_agent_locale

install
use_the_program
run_and_wait "$programs/Uninstall.exe" /S /PURGE
check "uninstall /PURGE removes the user's data" test ! -e "$data"
check "uninstall /PURGE removes the user's settings" bash -c "! wine reg query '$settings_key' >/dev/null 2>&1"
check "uninstall /PURGE removes the program folder" test ! -e "$programs"
finish

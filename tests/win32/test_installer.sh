#!/usr/bin/env bash
# The per-user installer under Wine: install, uninstall keeping the user's
# data, uninstall with /PURGE. Called by scripts/test-windows with WINEPREFIX
# set and wineboot done. Usage: test_installer.sh WORK-DIR PAYLOAD.exe ICON.ico
# Ends with the line "N passed, N failed".
set -uo pipefail
work=$1 payload=$2 icon=$3
here=$(cd "$(dirname "$0")" && pwd)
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

rm -rf "$work"
if ! cmake -S "$here/installer" -B "$work" -DKN_PAYLOAD="$payload" -DKN_INSTALLER_ICON="$icon" >"$work.log" 2>&1 ||
  ! (cd "$work" && cpack -G NSIS >>"$work.log" 2>&1); then
  cat "$work.log" >&2
  check "the installer is built" false
  finish
fi
setup=$(ls "$work"/kerbnote-companion-*-setup.exe)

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
run_and_wait() { wine "$@" >/dev/null 2>&1; wineserver -w; } # the uninstaller runs on from a copy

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
check "installs the files below it" test -f "$programs/plugins/platforms/qwindows.dll"
check "adds a Start-menu entry" test -f "$start_menu"
check "lists itself under the user's installed apps" has_value "$uninstall_key" UninstallString
check "needs no administrator: nothing for all users" bash -c "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KerbNote Companion' >/dev/null 2>&1"

use_the_program
run_and_wait "$programs/Uninstall.exe" /S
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

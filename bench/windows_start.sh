#!/usr/bin/env bash
# The Windows build under Wine, for information: the time from launch to a
# visible window, and the resident memory after some idle seconds, of the
# companion (unpaired, so its pairing window shows) beside a minimal Qt Widgets
# window program (bench_window_floor.exe), each started RUNS times in turn in
# one fresh Wine prefix with Xvfb. Medians are printed.
# Usage: bench/windows_start.sh PROGRAM-BUILD DEPLOY-DIR [RUNS] [IDLE-SECONDS]
#   PROGRAM-BUILD: the Windows build folder (build/win32/program), for the floor;
#   DEPLOY-DIR: the deployment folder (build/win32/deploy), for the companion.
set -euo pipefail
build=$(cd "$1" && pwd)
deploy=$(cd "$2" && pwd)
runs=${3:-5}
idle=${4:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
floor=$build/bench/bench_window_floor.exe
[ -f "$floor" ] || { echo "no $floor: build the target bench_window_floor in $build" >&2; exit 1; }
for tool in wine wineboot wineserver Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WAYLAND_DISPLAY
display=:${KN_BENCH_DISPLAY:-77}
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display
wineboot --init >/dev/null 2>&1
# The floor is deployed as the companion is: beside the same libraries and plugins.
cp -a "$deploy" "$work/deploy"
cp "$floor" "$work/deploy/"
floor=$work/deploy/$(basename "$floor")
deploy=$work/deploy

# measure NAME TITLE EXE: one start; appends "milliseconds kib" to $work/NAME.
measure() {
  local name=$1 title=$2 start end pid kib
  shift 2
  start=$(date +%s%N)
  wine "$@" >/dev/null 2>&1 &
  pid=$!
  local window width
  window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
  end=$(date +%s%N)
  # A message box has the program's title too: only a window of the main one's size counts.
  width=$(xdotool getwindowgeometry "$window" 2>/dev/null | awk '/Geometry:/ {split($2, size, "x"); print size[1]}')
  if [ "${width:-0}" -lt 600 ]; then
    echo "$name: the window titled \"$title\" is ${width:-no} px wide, a message box: run not counted" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    return
  fi
  sleep "$idle"
  # The Windows process by its program's name (the launcher's pid may be another process).
  kib=0
  local process
  for process in $(pgrep -f "$(basename "$1")"); do
    kib=$((kib + $(awk '/^VmRSS:/ {print $2}' "/proc/$process/status" 2>/dev/null || echo 0)))
  done
  # The companion is ended as a user ends it, and given the time to end: a
  # killed one leaves its lock, which Wine can make look held (it reuses process
  # numbers and may not name a process), and the next start then only says so.
  if [[ $1 == *kerbnote-companion.exe ]]; then
    timeout 30 wine "$1" --quit >/dev/null 2>&1 || true
    local waited
    for waited in $(seq 1 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 1
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "$(((end - start) / 1000000)) $kib" >>"$work/$name"
}
# A first start of each warms Wine's and the system's caches and is not counted.
measure warm floor "$floor"
measure warm "KerbNote Companion" "$deploy/kerbnote-companion.exe"
for run in $(seq 1 "$runs"); do
  measure floor floor "$floor"
  measure companion "KerbNote Companion" "$deploy/kerbnote-companion.exe"
done
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '%-42s %18s %22s\n' "under Wine, $runs runs, medians" "launch to window" "RSS after ${idle} s idle"
for name in floor companion; do
  ms=$(cut -d' ' -f1 "$work/$name" | median)
  kib=$(cut -d' ' -f2 "$work/$name" | median)
  label=$([ "$name" = floor ] && echo "minimal Qt window (floor)" || echo "kerbnote-companion.exe (pairing window)")
  printf '%-42s %15s ms %18s MiB\n' "$label" "$ms" "$(awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}')"
done

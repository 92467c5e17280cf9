#!/usr/bin/env bash
# CPU time and wake-ups of `kerbnote-companion-cli watch` while nothing changes.
#
# Starts `watch` on an empty temporary folder (with a few subfolders, as a
# Results folder may have), lets it settle, then reads the kernel's counters of
# the whole process (every thread) before and after an idle period: CPU time
# (user + system) and context switches. A process that sleeps until the kernel
# has news switches context only when woken, so the switch count is its number
# of wake-ups. inotifywait (inotify-tools) watching the same folder is measured
# in the same run as the peer.
#
# Usage: bench/watch_idle.sh [cli] [seconds]   (defaults: build/tools/kerbnote-companion-cli, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/tools/kerbnote-companion-cli}
seconds=${2:-60}

folder=$(mktemp -d)
mkdir -p "$folder/2024" "$folder/2025/May"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$folder"
}
trap cleanup EXIT

# CPU time in nanoseconds (the scheduler's own count, finer than the clock
# ticks of utime and stime) and context switches (voluntary + involuntary) of every thread.
sample() {
    local pid=$1 cpu=0 switches=0 task
    for task in /proc/"$pid"/task/*; do
        read -r ns _ < "$task/schedstat"
        cpu=$((cpu + ns))
        switches=$((switches + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$task/status")))
    done
    echo "$cpu $switches $(ls /proc/"$pid"/task | wc -l)"
}

"$cli" watch "$folder" >/dev/null 2>&1 &
pids+=($!)
watch_pid=$!
peer_pid=
if command -v inotifywait >/dev/null; then
    inotifywait -q -m -r "$folder" >/dev/null 2>&1 &
    pids+=($!)
    peer_pid=$!
fi
sleep 2

read -r watch_cpu0 watch_sw0 watch_threads < <(sample "$watch_pid")
[ -n "$peer_pid" ] && read -r peer_cpu0 peer_sw0 peer_threads < <(sample "$peer_pid")
sleep "$seconds"
read -r watch_cpu1 watch_sw1 _ < <(sample "$watch_pid")
[ -n "$peer_pid" ] && read -r peer_cpu1 peer_sw1 _ < <(sample "$peer_pid")

report() {
    printf '%-24s idle %ss: CPU %d µs, wake-ups (context switches) %d, threads %d\n' "$1" "$seconds" \
        $(( ($3 - $2) / 1000 )) $(($5 - $4)) "$6"
}
report "kerbnote-companion-cli" "$watch_cpu0" "$watch_cpu1" "$watch_sw0" "$watch_sw1" "$watch_threads"
[ -n "$peer_pid" ] && report "inotifywait -m -r" "$peer_cpu0" "$peer_cpu1" "$peer_sw0" "$peer_sw1" "$peer_threads"
exit 0

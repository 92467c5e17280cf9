#!/usr/bin/env bash
# The crash test with many trials (not part of the test run): a child process
# that runs the start of watching (flush and backfill) is killed with SIGKILL at
# random moments, with the backend down and while it uploads; after a run to
# the end every queue file must decode and the fake backend must hold every
# multiplayer race of the folder exactly once.
#
# Usage: bench/crash_trials.sh [build-dir] [trials]   (default: ./build, 100)
# Environment: KN_CRASH_SEED repeats the kill moments of an earlier run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
trials=${2:-100}
test=$build/tests/sync/sync_tst_sync_controller_crash
[ -x "$test" ] || { echo "no $test: build first (scripts/build)" >&2; exit 2; }
start=$(date +%s)
KN_SOURCE_DIR=$root KN_CRASH_TRIALS=$trials QT_QPA_PLATFORM=offscreen "$test" nothingLostOnACrash 2>&1 |
  grep -E 'QINFO|PASS|FAIL|Loc|Totals'
echo "$trials trials in $(($(date +%s) - start)) s"

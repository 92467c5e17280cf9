#!/usr/bin/env bash
# Figures of a backfill of new races into the local backend on PostgreSQL,
# side by side with the same backfill into the fake backend of the unit tests:
# wall time, requests, rows stored. Starts a private database for the run
# (scripts/dev-backend, its own state folder) and stops it afterwards.
#
# Usage: bench/backend_backfill.sh [build-dir]   (a RelWithDebInfo or Release build)
# Environment: KN_BENCH_NEW (default 1000 races), KN_BENCH_RUNS (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
state=$(mktemp -d)
chmod 755 "$state"
export KN_BACKEND_STATE_DIR=$state/backend KN_BACKEND_NO_GATEWAY=1 KN_BUILD_DIR=$build
trap '"$root/scripts/dev-backend" stop >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
cmake --build "$build" --target bench_backend_backfill >/dev/null
"$root/scripts/dev-backend" start 2>/dev/null
KN_TEST_BACKEND_STATE=$KN_BACKEND_STATE_DIR "$build/bench/bench_backend_backfill" \
  "${KN_BENCH_NEW:-1000}" "${KN_BENCH_RUNS:-5}" | tee "$state/runs.jsonl"
python3 - "$state/runs.jsonl" <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
for backend in ("fake", "gateway"):
    mine = [r for r in runs if r["backend"] == backend]
    print(f"{backend:8} median backfill {statistics.median(r['backfillMs'] for r in mine):.0f} ms over {len(mine)} runs; "
          f"requests {mine[-1]['requests']} (journal {mine[-1]['journalRequests']}); rows {mine[-1]['rowsStored']}; "
          f"synced {mine[-1]['synced']}")
PY

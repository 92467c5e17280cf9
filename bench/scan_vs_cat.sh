#!/usr/bin/env bash
# Times a dry-run scan against `cat` of the same 5000 race result files, side by
# side in one hyperfine session (goal: scan at most 2 x cat), and counts the
# scan's page faults and kernel time, which show whether the allocator keeps
# freed memory between files (keepFreedMemoryForReuse) or hands it back and
# faults it in again for every file.
#
# The folder is generated in a temporary directory (removed afterwards) from
# copies of the real result files, cycled in name order, each named so that it
# ends in "R1.xml".
#
# Usage: bench/scan_vs_cat.sh [build-dir] [driver name]
#   build-dir    a RelWithDebInfo or Release build (default: ./build)
#   driver name  default "Nobody Here", a name in no race: every file is read
#                and parsed in full and nothing else happens
# Environment: KN_REAL_RESULTS_DIR (default ../shared/fixtures/real-results),
#   KN_BENCH_FILES (default 5000), KN_BENCH_RUNS (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
driver=${2:-Nobody Here}
source_dir=${KN_REAL_RESULTS_DIR:-$root/../shared/fixtures/real-results}
count=${KN_BENCH_FILES:-5000}
runs=${KN_BENCH_RUNS:-5}
cli=$build/tools/kerbnote-companion-cli

[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
[ -d "$source_dir" ] || { echo "no real result files in $source_dir" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "needs hyperfine (scripts/bootstrap)" >&2; exit 2; }

. "$(dirname "$0")/results_copies.sh"
results_workspace "$count" "$source_dir"

scan="$cli scan $results --driver '$driver' --json"
# One cat over all files, as the scan reads them all in one process.
cat_all="find $results -maxdepth 1 -name '*R1.xml' -print0 | xargs -0 cat > /dev/null"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/timings.json" -n scan "$scan" -n cat "$cat_all" >&2

/usr/bin/time -f '%e %S %F %R %M' -o "$work/scan.time" bash -c "$scan" >/dev/null 2>&1
python3 - "$work/timings.json" "$work/scan.time" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
scan, cat = results["scan"], results["cat"]
# On a shared machine the wall time mostly measures the wait for a core; the
# processor time (user + system) is the figure that compares the two.
for name, r in (("cat (all files)", cat), ("scan", scan)):
    print(f"{name}: median {r['median']:.3f} s wall, mean {r['user']:.3f} s user + {r['system']:.3f} s system")
print(f"scan / cat: {scan['median'] / cat['median']:.2f} by median wall time, "
      f"{(scan['user'] + scan['system']) / (cat['user'] + cat['system']):.2f} by processor time")
wall, system, major, minor, rss = open(sys.argv[2]).read().split()
print(f"scan, one run under /usr/bin/time: {wall} s wall, {system} s kernel, "
      f"{minor} minor page faults, {major} major, max RSS {int(rss) // 1024} MiB")
PY

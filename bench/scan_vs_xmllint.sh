#!/usr/bin/env bash
# Times a dry-run scan against xmllint over the same 5000 race result files.
#
# The folder is generated in a temporary directory (removed afterwards) from
# copies of the real result files, cycled in name order so that their sizes mix
# as they come, each named so that it ends in "R1.xml". hyperfine then runs, in
# one session and alternating with warm-up:
#   kerbnote-companion-cli scan DIR --driver NAME --json
#   xmllint --noout DIR/*R1.xml        (one invocation over all 5000 files)
# and the medians give the ratio (goal: scan at most 0.7 x xmllint).
#
# Usage: bench/scan_vs_xmllint.sh [build-dir] [driver name ...]
#   build-dir   a RelWithDebInfo or Release build (default: ./build)
#   driver name one scan command per name (default: "Nuno Pinto", a driver of
#               the file with the most incident lines, and "Nobody Here", a
#               name that is in no race)
# Environment: KN_REAL_RESULTS_DIR (default ../shared/fixtures/real-results),
#   KN_BENCH_FILES (default 5000), KN_BENCH_RUNS (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
drivers=("$@")
[ ${#drivers[@]} -eq 0 ] && drivers=("Nuno Pinto" "Nobody Here")
source_dir=${KN_REAL_RESULTS_DIR:-$root/../shared/fixtures/real-results}
count=${KN_BENCH_FILES:-5000}
runs=${KN_BENCH_RUNS:-5}
cli=$build/tools/kerbnote-companion-cli

[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
[ -d "$source_dir" ] || { echo "no real result files in $source_dir" >&2; exit 2; }
command -v hyperfine >/dev/null && command -v xmllint >/dev/null ||
  { echo "needs hyperfine and xmllint (scripts/bootstrap)" >&2; exit 2; }

. "$(dirname "$0")/results_copies.sh"
results_workspace "$count" "$source_dir"

commands=()
for name in "${drivers[@]}"; do
  commands+=("$cli scan $results --driver '$name' --json")
done
commands+=("xmllint --noout $results/*R1.xml")

# xmllint exits non-zero on the files that are not valid UTF-8; -i keeps timing.
hyperfine -i --warmup 1 --runs "$runs" --export-json "$work/timings.json" "${commands[@]}" >&2

for name in "${drivers[@]}"; do
  echo "scan --driver '$name': $("$cli" scan "$results" --driver "$name" --json 2>/dev/null)"
done
python3 - "$work/timings.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
xmllint = results[-1]["median"]
print(f"xmllint --noout (one invocation, all files): median {xmllint:.3f} s")
for r in results[:-1]:
    print(f"scan --driver {r['command'].split(' --driver ')[1].split(' --json')[0]} --json: median {r['median']:.3f} s, "
          f"ratio to xmllint {r['median'] / xmllint:.2f}")
PY

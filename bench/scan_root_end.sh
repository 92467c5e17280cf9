#!/usr/bin/env bash
# What finding the root element's end costs a dry-run scan in which every file
# is parsed whole (a driver name that is in no race), before and after the
# parser's own walk took over from the reader's separate one: the command line
# of two builds over the same 5000 result files, in one hyperfine session,
# beside two floors over the same files, `cat` and `xmllint --stream`.
#
# The folder is generated in a temporary directory (removed afterwards) from
# copies of the real result files, cycled in name order, each named so that it
# ends in "R1.xml".
#
# Usage: bench/scan_root_end.sh BEFORE-CLI [build-dir]
#   BEFORE-CLI  kerbnote-companion-cli of the earlier commit, for example:
#                 git archive COMMIT | tar -x -C /tmp/before
#                 scripts/build /tmp/before/build -DKN_BUILD_TESTS=OFF   (run in /tmp/before)
#               then /tmp/before/build/tools/kerbnote-companion-cli
#   build-dir   a RelWithDebInfo or Release build of this checkout (default: ./build)
# Environment: KN_REAL_RESULTS_DIR (default ../shared/fixtures/real-results),
#   KN_BENCH_FILES (default 5000), KN_BENCH_RUNS (default 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:?usage: bench/scan_root_end.sh BEFORE-CLI [build-dir]}
build=${2:-$root/build}
source_dir=${KN_REAL_RESULTS_DIR:-$root/../shared/fixtures/real-results}
count=${KN_BENCH_FILES:-5000}
runs=${KN_BENCH_RUNS:-10}
after=$build/tools/kerbnote-companion-cli

for cli in "$before" "$after"; do
  [ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 2; }
done
[ -d "$source_dir" ] || { echo "no real result files in $source_dir" >&2; exit 2; }
command -v hyperfine >/dev/null && command -v xmllint >/dev/null ||
  { echo "needs hyperfine and xmllint (scripts/bootstrap)" >&2; exit 2; }

. "$(dirname "$0")/results_copies.sh"
results_workspace "$count" "$source_dir"

# Both builds must give the same answer (apart from the time taken) before
# their times mean anything.
scan_before="$before scan $results --driver 'Nobody Here' --json"
scan_after="$after scan $results --driver 'Nobody Here' --json"
answer() { bash -c "$1" 2>/dev/null | sed 's/"elapsedMs":[0-9]*//'; }
if ! cmp -s <(answer "$scan_before") <(answer "$scan_after"); then
  echo "the two builds' scans differ" >&2
  exit 1
fi
echo "both scans: $(answer "$scan_after")" >&2
cat_all="find $results -maxdepth 1 -name '*R1.xml' -print0 | xargs -0 cat > /dev/null"
# xmllint exits non-zero on the files that are not valid UTF-8; -i keeps timing.
xmllint_all="xmllint --stream --noout $results/*R1.xml 2>/dev/null"
hyperfine -i --warmup 1 --runs "$runs" --export-json "$work/timings.json" \
  -n before "$scan_before" -n after "$scan_after" -n cat "$cat_all" -n "xmllint --stream" "$xmllint_all" >&2

python3 - "$work/timings.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
# On a shared machine the wall time mostly measures the wait for a core; the
# processor time (user + system) is the figure that compares them.
print("| command | median wall (s) | mean processor time (s) |")
print("|---|---|---|")
for name, r in results.items():
    print(f"| {name} | {r['median']:.3f} | {cpu[name]:.3f} |")
print(f"before / after: {results['before']['median'] / results['after']['median']:.2f} by median wall time, "
      f"{cpu['before'] / cpu['after']:.2f} by processor time")
print(f"after / xmllint --stream: {cpu['after'] / cpu['xmllint --stream']:.2f} by processor time; "
      f"after / cat: {cpu['after'] / cpu['cat']:.2f}")
PY

#!/usr/bin/env bash
# Figures of the backfill scan through the sync controller, each beside its peer.
#
# 1. Engine overhead: 5000 race result files that were all uploaded before. The
#    controller's backfill (bench_sync_backfill synced: parse every file, skip it
#    as already synced) against the dry run over the same folder
#    (kerbnote-companion-cli scan DIR --driver NAME --json), in one hyperfine
#    session; the ratio of the medians is the engine's overhead (goal: at most
#    1.2). The engine runs twice: with the C library's default memory policy, and
#    with the one the scan command adopts (keepFreedMemoryForReuse), so that the
#    two ratios separate the engine's own cost from the memory policy's.
# 2. Uploads: 1000 new races backfilled into the in-process fake backend
#    (bench_sync_backfill upload): requests received (goal: 20 journal requests)
#    and the backfill's wall time, median of several runs.
# 3. Responsiveness: the same 5000-file backfill run alone several times; the
#    longest event-loop stall of each run (the largest gap between the ticks of
#    a 1 ms timer while the scan runs; goal: at most 50 ms) beside its wall time.
# Memory: /usr/bin/time's maximum resident set of each command, and the engine's
# own resident set right after its scan.
#
# The folders are generated in a temporary directory (removed afterwards) from
# copies of the real race result files (those with a <Race>), cycled in name
# order; in each copy the first driver of the race is renamed "Bench Driver" and
# the race's <DateTime> is made unique, so every file is a race of that driver
# with a result GUID of its own.
#
# Usage: bench/sync_backfill.sh [build-dir]   (a RelWithDebInfo or Release build)
# Environment: KN_REAL_RESULTS_DIR (default ../shared/fixtures/real-results),
#   KN_BENCH_FILES (default 5000), KN_BENCH_NEW (default 1000), KN_BENCH_RUNS (default 5),
#   KN_BENCH_PARTS (default "1 2 3": which of the figures above to take).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source_dir=${KN_REAL_RESULTS_DIR:-$root/../shared/fixtures/real-results}
count=${KN_BENCH_FILES:-5000}
fresh=${KN_BENCH_NEW:-1000}
runs=${KN_BENCH_RUNS:-5}
parts=${KN_BENCH_PARTS:-1 2 3}
cli=$build/tools/kerbnote-companion-cli
engine=$build/bench/bench_sync_backfill
driver="Bench Driver"

for tool in "$cli" "$engine"; do
  [ -x "$tool" ] || { echo "no $tool: build first (scripts/build)" >&2; exit 2; }
done
[ -d "$source_dir" ] || { echo "no real result files in $source_dir" >&2; exit 2; }
command -v hyperfine >/dev/null && [ -x /usr/bin/time ] ||
  { echo "needs hyperfine and time (scripts/bootstrap)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_folder DIR COUNT FIRST_STAMP
make_folder() {
  python3 - "$source_dir" "$1" "$2" "$3" <<'PY'
import os, sys
source, target, count, first = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
races = []
for name in sorted(os.listdir(source)):
    data = open(os.path.join(source, name), 'rb').read()
    race = data.find(b'<Race>')
    if name.endswith('.xml') and race >= 0 and data.find(b'<Name>', race) >= 0:
        start = data.find(b'<Name>', race)
        own = data[start:data.find(b'</Name>', start) + 7]
        races.append(data.replace(own, b'<Name>Bench Driver</Name>'))
os.makedirs(target)
for i in range(count):
    data = races[i % len(races)]
    race = data.find(b'<Race>')
    stamp = data.find(b'<DateTime>', race)
    end = data.find(b'</DateTime>', stamp) + len(b'</DateTime>')
    path = os.path.join(target, 'race_%05d-R1.xml' % i)
    with open(path, 'wb') as out:
        out.write(data[:stamp] + b'<DateTime>%d</DateTime>' % (first + i) + data[end:])
    os.utime(path, (1700000000 + i, 1700000000 + i))
print('%d files from %d real race files, %.0f MB' % (count, len(races),
      sum(os.path.getsize(os.path.join(target, f)) for f in os.listdir(target)) / 1e6), file=sys.stderr)
PY
}

synced=$work/synced/Results
support=$work/support
make_folder "$synced" "$count" 100000000
"$engine" prepare "$synced" --driver "$driver" --support "$support" >&2
echo "dry scan of the folder: $("$cli" scan "$synced" --driver "$driver" --json 2>/dev/null)" >&2

# stalls LABEL DIR: runs the backfill of DIR $runs times and prints its stalls.
stalls() {
  local lines=() i
  for ((i = 0; i < runs; i++)); do
    lines+=("$("$engine" synced "$2" --driver "$driver" --support "$support")")
  done
  python3 - "$1" "${lines[@]}" <<'PY'
import json, statistics, sys
label, runs = sys.argv[1], [json.loads(l) for l in sys.argv[2:]]
stalls = [r['maxStallMs'] for r in runs]
times = [r['backfillMs'] for r in runs]
print(f'{label}: longest event-loop stall median {statistics.median(stalls):.1f} ms, '
      f'worst {max(stalls):.1f} ms (goal <= 50; runs: {", ".join(f"{s:.1f}" for s in stalls)}); '
      f'backfill median {statistics.median(times):.0f} ms (runs: {", ".join(map(str, times))})')
PY
}

if [[ " $parts " == *" 3 "* ]]; then
  echo "== 3. $count files, all uploaded before: event-loop stalls during the backfill" >&2
  stalls "3. $count files" "$synced"
fi
if [[ " $parts " == *" 4 "* ]]; then
  echo "== 4. two result files of the largest size read: event-loop stalls during the backfill" >&2
  python3 "$root/bench/make_large_results.py" "$work/large-all" >/dev/null
  mkdir -p "$work/large/Results"
  mv "$work/large-all/race.xml" "$work/large/Results/a-R1.xml"
  mv "$work/large-all/elements.xml" "$work/large/Results/b-R1.xml"
  rm -rf "$work/large-all"
  stalls "4. two 50 MB files" "$work/large/Results"
fi
[[ " $parts " == *" 1 "* || " $parts " == *" 2 "* ]] || exit 0

echo "== 1. $count files, all uploaded before: engine against the dry scan" >&2
hyperfine --warmup 1 --runs "$runs" --export-json "$work/timings.json" \
  "$engine synced $synced --driver '$driver' --support $support" \
  "env KN_BENCH_KEEP_FREED=1 $engine synced $synced --driver '$driver' --support $support" \
  "$cli scan $synced --driver '$driver' --json" >&2
engine_line=$(/usr/bin/time -f '%M' -o "$work/engine.rss" "$engine" synced "$synced" --driver "$driver" --support "$support")
kept_line=$(KN_BENCH_KEEP_FREED=1 /usr/bin/time -f '%M' -o "$work/kept.rss" "$engine" synced "$synced" --driver "$driver" --support "$support")
cli_line=$(/usr/bin/time -f '%M' -o "$work/cli.rss" "$cli" scan "$synced" --driver "$driver" --json 2>/dev/null)
echo "engine:             $engine_line" >&2
echo "engine, kept freed: $kept_line" >&2
echo "scan:               $cli_line" >&2

echo "== 2. $fresh new races into the fake backend" >&2
make_folder "$work/new/Results" "$fresh" 200000000
upload_lines=()
for ((i = 0; i < runs; i++)); do
  for keep in 0 1; do
    upload_lines+=("$(KN_BENCH_KEEP_FREED=$keep /usr/bin/time -f '%M' -o "$work/upload.rss.$keep.$i" \
      "$engine" upload "$work/new/Results" --driver "$driver")")
  done
done
printf 'upload: %s\n' "${upload_lines[@]}" >&2

python3 - "$work" "$count" "$fresh" "${upload_lines[@]}" <<'PY'
import json, statistics, sys
work, count, fresh, uploads = sys.argv[1], sys.argv[2], sys.argv[3], [json.loads(l) for l in sys.argv[4:]]
engine, kept, scan = json.load(open(work + '/timings.json'))['results']
rss = lambda name: int(open(f'{work}/{name}').read().split()[-1])
print(f'1. {count} files all uploaded before: dry scan median {scan["median"]:.3f} s, '
      f'max resident {rss("cli.rss") / 1024:.1f} MiB')
for label, result, name in (('default memory policy', engine, 'engine.rss'),
                            ('freed memory kept', kept, 'kept.rss')):
    print(f'   engine backfill, {label}: median {result["median"]:.3f} s, '
          f'ratio {result["median"] / scan["median"]:.2f} (goal <= 1.2), max resident {rss(name) / 1024:.1f} MiB')
u = uploads[0]
print(f'2. {fresh} new races: {u["journalRequests"]} journal requests (goal 20), {u["requests"]} requests in all, '
      f'{u["rowsStored"]} rows stored, {u["journalBodyBytes"] / 1e6:.1f} MB of journal bodies')
for keep, label in ((False, 'default memory policy'), (True, 'freed memory kept')):
    mine = [x for x in uploads if x['keepFreedMemory'] == keep]
    times = [x['backfillMs'] for x in mine]
    uploading = statistics.median(x['backfillMs'] - x['checksMs'] for x in mine)
    maxrss = statistics.median(rss(f'upload.rss.{int(keep)}.{i}') for i in range(len(mine)))
    print(f'   {label}: backfill median {statistics.median(times):.0f} ms (runs: {", ".join(map(str, times))}), '
          f'of which uploads after the checks {uploading:.0f} ms; '
          f'resident after the scan {mine[0]["rssKb"] / 1024:.1f} MiB, max resident {maxrss / 1024:.1f} MiB '
          f'(both with the in-process fake backend and its stored rows)')
PY

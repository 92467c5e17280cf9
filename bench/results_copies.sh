# Sourced by the scan benchmarks.
#
# results_copies DIR COUNT SOURCE-DIR: fills DIR
# (made here) with COUNT copies of the real result files of SOURCE-DIR, named as
# the game names races, and says so on stderr.
results_copies() {
  local results=$1 count=$2 source_dir=$3
  local -a sources
  mkdir "$results"
  mapfile -t sources < <(find "$source_dir" -maxdepth 1 -type f -name '*.xml' | sort)
  [ ${#sources[@]} -gt 0 ] || { echo "no .xml files in $source_dir" >&2; exit 2; }
  # One process for the copies: a fork per file costs minutes on a busy machine.
  python3 - "$results" "$count" "${sources[@]}" <<'PY'
import shutil, sys
results, count, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(count):
    shutil.copyfile(sources[i % len(sources)], f"{results}/result_{i:05d}-R1.xml")
PY
  sync # no write-back of the fresh copies while timing
  echo "$count files, $(du -sh "$results" | cut -f1), from ${#sources[@]} real result files" >&2
}

# results_workspace COUNT SOURCE-DIR: a temporary folder $work, removed on exit,
# holding the copies in $results.
results_workspace() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  results=$work/Results
  results_copies "$results" "$1" "$2"
}

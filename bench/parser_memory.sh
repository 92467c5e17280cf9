#!/usr/bin/env bash
# Peak resident memory and time of `kerbnote-companion-cli parse` on result files
# of the largest size the companion reads, made by bench/make_large_results.py.
# Usage: bench/parser_memory.sh CLI [DIR]    (DIR default /tmp/kn-large-results)
# Prints per file: bytes, peak RSS in MiB, peak RSS / file size, CPU seconds (user + system), verdict.
set -euo pipefail
cli=$1
dir=${2:-/tmp/kn-large-results}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$dir/race.xml" ] || python3 "$root/bench/make_large_results.py" "$dir"
printf '%-16s %10s %9s %7s %8s  %s\n' file bytes peak_MiB ratio cpu_s verdict
for file in "$dir"/*.xml; do
  bytes=$(stat -c %s "$file")
  /usr/bin/time -f '%M %U %S' -o /tmp/kn-parse-time.$$ "$cli" parse "$file" --driver 'Ann Driver' \
    >/tmp/kn-parse-out.$$ 2>/dev/null || true
  out=$(tail -1 /tmp/kn-parse-time.$$)
  verdict=$(head -c 90 /tmp/kn-parse-out.$$ | tr -d '\n')
  read -r kib user system <<<"$out"
  seconds=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
  awk -v f="$(basename "$file")" -v b="$bytes" -v k="$kib" -v s="$seconds" -v v="$verdict" \
    'BEGIN { printf "%-16s %10d %9.1f %7.2f %8.2f  %s\n", f, b, k/1024, k*1024/b, s, v }'
done
rm -f /tmp/kn-parse-out.$$ /tmp/kn-parse-time.$$

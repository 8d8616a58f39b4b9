#!/usr/bin/env bash
# Metadata latency benchmark: `find ROOT -type f` and a default ingest (into
# the discarding sink) of one synthetic CMIP6 tree, both run under
# bench/latency/latency.c, which delays every directory open and every stat
# under the tree by the given number of microseconds. Prints the wall times,
# the ratio, and the number of calls delayed for each program.
#
# usage: bench/ingest/latency.sh [FILES [MICROSECONDS ...]]
#        defaults: 200000 files; 0 100 1000 µs. Environment: JOBS (4)
source "$(dirname "$0")/common.sh"
files=${1:-200000}
shift || true
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0 100 1000)

start_sink
make_tree "$files"
find "$work/tree" -type f | wc -l >/dev/null  # warm the cache

printf '%-6s %-10s %-10s %-8s %s\n' us find_s ingest_s find/ing delayed
for us in "${delays[@]}"; do
  rm -f "$work/report"
  export LATENCY_ROOT="$work/tree" LATENCY_US="$us" LATENCY_REPORT="$work/report"
  time_cmd f env LD_PRELOAD="$work/latency.so" find "$work/tree" -type f
  time_cmd i env LD_PRELOAD="$work/latency.so" $(ingest_cmd "$port")
  check_sent "$files"
  unset LATENCY_ROOT LATENCY_US LATENCY_REPORT
  printf '%-6s %-10.3f %-10.3f %-8s %s\n' "$us" "$f" "$i" "$(ratio "$f" "$i")" \
    "$(grep -v '^env ' "$work/report" | paste -sd ';' -)"
done

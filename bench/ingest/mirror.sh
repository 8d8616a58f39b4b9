#!/usr/bin/env bash
# Cost of the end-of-dataset removal of superseded versions: ingests a
# synthetic CMIP6 tree (200,000 files by default) into the bundled Lucene
# server, then times second runs over the unchanged tree with the step
# (default) and without it (--keep-superseded), interleaved, and prints the
# median of each and their ratio. The tree is made below $TMPDIR (default
# /tmp) and removed.
#
# usage: bench/ingest/mirror.sh [FILES]
# environment:
#   REPEAT (5)      pairs of second runs
#   JOBS (4)        build jobs
#   BUILD_ROOT      where the builds go (default build/ in the source tree)
set -euo pipefail
files=${1:-200000}
repeat=${REPEAT:-5}
source "$(dirname "$0")/common.sh"

make_tree "$files"
start_lucene

run() {
  local t0 t1
  t0=$(now)
  "$bin" --config-dir "$work/config/$port" ingest "$@" >"$work/ingest.out"
  t1=$(now)
  grep -q '^sent' "$work/ingest.out" || { echo "ingest failed:" >&2; cat "$work/ingest.out" >&2; exit 1; }
  printf '%.3f\n' "$(elapsed "$t0" "$t1")"
}

first=$(run)
echo "cores $(nproc), $files files, first run ${first} s"
printf '%-6s %-16s %-16s\n' run keep_superseded_s default_s
keep=()
default=()
for i in $(seq 1 "$repeat"); do
  k=$(run --keep-superseded)
  d=$(run)
  keep+=("$k")
  default+=("$d")
  printf '%-6s %-16s %-16s\n' "$i" "$k" "$d"
done
mk=$(median "${keep[@]}")
md=$(median "${default[@]}")
printf 'median %-16s %-16s ratio %s\n' "$mk" "$md" "$(awk -v d="$md" -v k="$mk" 'BEGIN { printf "%.3f", d / k }')"

#!/usr/bin/env bash
# Incremental runs into the bundled Lucene-backed server, which answers
# searches as a real index does (a page of a core's documents costs it a
# pass over all of them), on one synthetic CMIP6 tree (200,000 files by
# default), each run once, in this order:
#   record      the first --incremental run, which sends everything
#   unchanged   nothing changed: nothing sent
#   1% new      a new version in 1% of the datasets: its files sent, the
#               older versions removed from latest
#   1% gone     those new versions deleted again, with --prune: their
#               documents pruned, the older versions latest again
# and `find ROOT -type f` on the same tree, for scale.
#
# usage: bench/ingest/incremental_solr.sh [FILES]      environment: JOBS (4)
source "$(dirname "$0")/common.sh"
files=${1:-200000}

make_tree "$files"
find "$work/tree" -type f | wc -l >/dev/null  # warm the cache
start_lucene
state=$work/state
# A record does not trust directories changed within two seconds of the
# run that made it.
sleep 2.5

run() {
  local name=$1
  shift
  time_cmd t $(ingest_cmd "$port" --incremental --state-dir "$state" "$@")
  printf '%-10s %-9.3f %s\n' "$name" "$t" "$(sed -n 's/^sent *//p' "$work/last.out")"
}

printf '%-10s %-9s %s\n' run seconds sent
run record --in-flight 8 --commit end
run unchanged
new=()
while read -r grid; do
  cp -al "$grid/v20190101" "$grid/v20300101"
  new+=("$grid/v20300101")
done < <(find "$work/tree" -type d -name gn | sort | awk 'NR % 100 == 1')
run "1% new"
rm -rf "${new[@]}"
run "1% gone" --prune
time_cmd f find "$work/tree" -type f
printf '%-10s %-9.3f\n' find "$f"

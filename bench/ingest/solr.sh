#!/usr/bin/env bash
# Solr-side benchmarks on one synthetic CMIP6 tree (200,000 files by
# default), each comparing the default settings with
# `--in-flight 8 --commit end`:
#  1. into the discarding sink holding every answer HOLD_MS milliseconds
#     (default 20), as a remote Solr does: wall times and their ratio;
#  2. into the bundled Lucene-backed server, started afresh for each run:
#     files per second (each file is one document in each core) and their
#     ratio.
#
# usage: bench/ingest/solr.sh [FILES]      environment: HOLD_MS (20), JOBS (4)
source "$(dirname "$0")/common.sh"
files=${1:-200000}
pipelined=(--in-flight 8 --commit end)

make_tree "$files"
find "$work/tree" -type f | wc -l >/dev/null  # warm the cache

start_sink "${HOLD_MS:-20}"
time_cmd d $(ingest_cmd "$port")
check_sent "$files"
time_cmd p $(ingest_cmd "$port") "${pipelined[@]}"
check_sent "$files"
printf 'sink holding %s ms: defaults %.3f s, pipelined %.3f s, speed-up %s\n' "${HOLD_MS:-20}" \
  "$d" "$p" "$(ratio "$d" "$p")"

start_lucene
time_cmd d $(ingest_cmd "$port")
check_sent "$files"
start_lucene
time_cmd p $(ingest_cmd "$port") "${pipelined[@]}"
check_sent "$files"
printf 'lucene server: defaults %.0f files/s (%.3f s), pipelined %.0f files/s (%.3f s), speed-up %s\n' \
  "$(ratio "$files" "$d")" "$d" "$(ratio "$files" "$p")" "$p" "$(ratio "$d" "$p")"

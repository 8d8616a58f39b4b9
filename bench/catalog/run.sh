#!/usr/bin/env bash
# Catalogue benchmark: generates a synthetic CMIP6 tree (1,000,000 files by
# default, with bench/ingest/make_tree.cpp), warms the cache, then times
# `find ROOT -type f | wc -l` and `tesmo-ingest catalog` (Release build)
# alternately, REPEAT times each. Prints the median wall times, their ratio,
# the peak resident memory of the catalogue runs and the size of the output.
# The tree is made below $TMPDIR (default /tmp) and removed.
#
# usage: bench/catalog/run.sh [FILES ...]
# environment: REPEAT (5), JOBS (4), BUILD_ROOT (where the builds go, default
# build/ in the source tree)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)
repeat=${REPEAT:-5}

build=$build_root/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesmo-ingest -j "${JOBS:-4}" >/dev/null
bin=$build/tesmo-ingest/tesmo-ingest

work=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-catalog-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++17 bench/ingest/make_tree.cpp -o "$work/make_tree"

# One real netCDF file per table, for the attribute reading.
source "$source_dir/bench/ingest/templates.sh"
make_templates "$work/templates"

# catalog contacts no Solr; the site configuration is read all the same.
mkdir "$work/config" "$work/out"
printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.core = files\n' >"$work/config/orbalis.conf"
printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" >"$work/config/drs_config.toml"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "cores: $(nproc)"
printf '%-9s %-9s %-10s %-6s %-8s %-10s %-9s %s\n' files find_s catalog_s ratio rss_MiB csv_gz_MiB B_per_row report
for n in "${sizes[@]}"; do
  rm -rf "$work/tree"
  "$work/make_tree" "$work/tree" "$n" "$work/templates" >/dev/null
  find "$work/tree" -type f | wc -l >/dev/null  # warm the cache
  "$bin" --config-dir "$work/config" catalog --output "$work/out/cat" >/dev/null

  find_times=()
  catalog_times=()
  rss=0
  for _ in $(seq 1 "$repeat"); do
    t0=$(now)
    count=$(find "$work/tree" -type f | wc -l)
    t1=$(now)
    find_times+=("$(elapsed "$t0" "$t1")")

    t0=$(now)
    /usr/bin/time -f '%M' -o "$work/rss" \
      "$bin" --config-dir "$work/config" catalog --output "$work/out/cat" >"$work/catalog.out"
    t1=$(now)
    catalog_times+=("$(elapsed "$t0" "$t1")")
    kib=$(tail -n 1 "$work/rss")
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  sent=$(sed -n 's/^sent *//p' "$work/catalog.out")
  skipped=$(sed -n 's/^skipped *//p' "$work/catalog.out")
  [ "$sent" = "$count" ] || echo "warning: $count files but $sent rows ($skipped skipped)" >&2
  rows=$(($(gzip -dc "$work/out/cat.csv.gz" | wc -l) - 1))
  [ "$rows" = "$sent" ] || echo "warning: $sent rows reported but $rows in the table" >&2
  size=$(stat -c %s "$work/out/cat.csv.gz")

  f=$(median "${find_times[@]}")
  c=$(median "${catalog_times[@]}")
  printf '%-9s %-9.3f %-10.3f %-6.2f %-8.1f %-10.2f %-9.1f sent %s skipped %s\n' "$n" "$f" "$c" \
    "$(awk -v c="$c" -v f="$f" 'BEGIN { print c / f }')" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
    "$(awk -v s="$size" 'BEGIN { print s / 1048576 }')" \
    "$(awk -v s="$size" -v r="$rows" 'BEGIN { print s / r }')" "$sent" "$skipped"
  rm -rf "$work/tree"
done

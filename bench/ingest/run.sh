#!/usr/bin/env bash
# Ingest benchmark: generates synthetic CMIP6 trees (100,000 and 1,000,000
# files by default), ingests each with a Release build into a loopback sink
# that discards the batches, and times `find ROOT -type f | wc -l` on the same
# tree with a warm cache. Prints wall times and the peak resident memory of
# the ingest. The trees are made below $TMPDIR (default /tmp) and removed.
#
# usage: bench/ingest/run.sh [FILES ...]      environment: REPEAT (3), JOBS (4)
set -euo pipefail
cd "$(dirname "$0")/../.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
repeat=${REPEAT:-3}

build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesmo-ingest -j "${JOBS:-4}" >/dev/null
bin=$PWD/$build/tesmo-ingest/tesmo-ingest

work=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-ingest-bench.XXXXXX")
sink_pid=
cleanup() {
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++17 -pthread bench/ingest/sink.cpp -o "$work/sink"
c++ -O2 -std=c++17 bench/ingest/make_tree.cpp -o "$work/make_tree"

# One real netCDF file per table, for the attribute reading.
mkdir "$work/templates"
for spec in "3hr 3hr atmos" "Amon mon atmos" "Lmon mon land" "Omon mon ocean" "day day atmos"; do
  read -r table frequency realm <<<"$spec"
  cat >"$work/templates/$table.cdl" <<CDL
netcdf t {
dimensions:
	time = 1 ;
variables:
	double time(time) ;
		:frequency = "$frequency" ;
		:realm = "$realm" ;
		:table_id = "$table" ;
data:
 time = 0 ;
}
CDL
  ncgen -o "$work/templates/$table.nc" "$work/templates/$table.cdl"
done

"$work/sink" >"$work/sink.out" &
sink_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/sink.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the sink did not start" >&2; exit 1; }

mkdir "$work/config"
printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = %s\nsolr.core = files\n' "$port" \
  >"$work/config/orbalis.conf"
printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" >"$work/config/drs_config.toml"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
min() { printf '%s\n' "$@" | sort -g | head -n 1; }

printf '%-9s %-10s %-10s %-7s %-9s %s\n' files find_s ingest_s ratio rss_MiB report
for n in "${sizes[@]}"; do
  rm -rf "$work/tree"
  "$work/make_tree" "$work/tree" "$n" "$work/templates" >/dev/null
  find "$work/tree" -type f | wc -l >/dev/null  # warm the cache

  find_times=()
  ingest_times=()
  rss=0
  for _ in $(seq 1 "$repeat"); do
    t0=$(now)
    count=$(find "$work/tree" -type f | wc -l)
    t1=$(now)
    find_times+=("$(elapsed "$t0" "$t1")")

    t0=$(now)
    /usr/bin/time -f '%M' -o "$work/rss" "$bin" --config-dir "$work/config" ingest >"$work/ingest.out"
    t1=$(now)
    ingest_times+=("$(elapsed "$t0" "$t1")")
    kib=$(tail -n 1 "$work/rss")
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  sent=$(sed -n 's/^sent *//p' "$work/ingest.out")
  skipped=$(sed -n 's/^skipped *//p' "$work/ingest.out")
  [ "$sent" = "$count" ] || echo "warning: $count files but $sent sent ($skipped skipped)" >&2

  f=$(min "${find_times[@]}")
  i=$(min "${ingest_times[@]}")
  printf '%-9s %-10.3f %-10.3f %-7.2f %-9.1f sent %s skipped %s\n' "$n" "$f" "$i" \
    "$(awk -v i="$i" -v f="$f" 'BEGIN { print i / f }')" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$sent" "$skipped"
  rm -rf "$work/tree"
done

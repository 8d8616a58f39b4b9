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
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"
files=${1:-200000}
repeat=${REPEAT:-5}

build=$build_root/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesmo-ingest solr_test_server -j "${JOBS:-4}" >/dev/null
bin=$build/tesmo-ingest/tesmo-ingest
jar=$build/solr-test-server/solr-test-server.jar

work=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-ingest-mirror-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++17 bench/ingest/make_tree.cpp -o "$work/make_tree"
mkdir "$work/templates"
for spec in "3hr 3hr atmos" "Amon mon atmos" "Lmon mon land" "Omon mon ocean" "day day atmos"; do
  read -r table frequency realm <<<"$spec"
  printf 'netcdf t {\ndimensions:\n\ttime = 1 ;\nvariables:\n\tdouble time(time) ;\n\t\t:frequency = "%s" ;\n\t\t:realm = "%s" ;\n\t\t:table_id = "%s" ;\ndata:\n time = 0 ;\n}\n' \
    "$frequency" "$realm" "$table" >"$work/templates/$table.cdl"
  ncgen -o "$work/templates/$table.nc" "$work/templates/$table.cdl"
done
"$work/make_tree" "$work/tree" "$files" "$work/templates" >/dev/null

java -jar "$jar" --port 0 --core files --core latest >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 1 600); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

mkdir "$work/config"
printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = %s\nsolr.core = files\n' "$port" \
  >"$work/config/orbalis.conf"
printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" >"$work/config/drs_config.toml"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
run() {
  local t0 t1
  t0=$(now)
  "$bin" --config-dir "$work/config" ingest "$@" >"$work/ingest.out"
  t1=$(now)
  grep -q '^sent' "$work/ingest.out" || { echo "ingest failed:" >&2; cat "$work/ingest.out" >&2; exit 1; }
  elapsed "$t0" "$t1"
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

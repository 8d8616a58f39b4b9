# Shared by the latency and Solr benchmarks (sourced, not run): a Release
# build below BUILD_ROOT (default build/ in the source tree), the
# tree generator and its netCDF templates, the discarding sink, the site
# configuration, and timing helpers. Everything is made below $work, which
# is removed at exit.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"

build=$build_root/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesmo-ingest solr_test_server -j "${JOBS:-4}" >/dev/null
bin=$build/tesmo-ingest/tesmo-ingest
jar=$build/solr-test-server/solr-test-server.jar

work=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-ingest-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++17 -pthread bench/ingest/sink.cpp -o "$work/sink"
c++ -O2 -std=c++17 bench/ingest/make_tree.cpp -o "$work/make_tree"
cc -O2 -shared -fPIC bench/latency/latency.c -o "$work/latency.so" -ldl

# One real netCDF file per table, for the attribute reading.
source "$source_dir/bench/ingest/templates.sh"
make_templates "$work/templates"

# make_tree FILES: a fresh synthetic CMIP6 tree in $work/tree.
make_tree() {
  rm -rf "$work/tree"
  "$work/make_tree" "$work/tree" "$1" "$work/templates" >/dev/null
}

# wait_port FILE PID: the port a server printed as "PORT <n>".
wait_port() {
  local port=
  for _ in $(seq 1 600); do
    port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$1")
    [ -n "$port" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
  echo "$port"
}

# start_sink [HOLD_MS]: a sink; sets $port and writes $work/config/<port>/.
start_sink() {
  local out="$work/sink.${#pids[@]}.out"
  "$work/sink" ${1:+--hold-ms "$1"} >"$out" &
  local pid=$!
  pids+=("$pid")
  port=$(wait_port "$out" "$pid")
  write_config "$port"
}

# start_lucene: the bundled Lucene-backed server; sets $port.
start_lucene() {
  local out="$work/lucene.${#pids[@]}.out"
  java -jar "$jar" --port 0 --core files --core latest >"$out" 2>"$out.err" &
  local pid=$!
  pids+=("$pid")
  port=$(wait_port "$out" "$pid")
  write_config "$port"
}

# write_config PORT: $work/config/PORT/ for Solr on that port, dataset on $work/tree.
write_config() {
  mkdir -p "$work/config/$1"
  printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = %s\nsolr.core = files\n' "$1" \
    >"$work/config/$1/orbalis.conf"
  printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" \
    >"$work/config/$1/drs_config.toml"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# time_cmd VAR COMMAND...: runs COMMAND (output to $work/last.out) and stores
# its wall time in seconds in VAR.
time_cmd() {
  local var=$1
  shift
  local t0 t1
  t0=$(now)
  "$@" >"$work/last.out" 2>"$work/last.err"
  t1=$(now)
  printf -v "$var" '%s' "$(elapsed "$t0" "$t1")"
}

# ingest_cmd PORT ARGS...: the ingest command line for the site on PORT.
ingest_cmd() {
  local p=$1
  shift
  echo "$bin" --config-dir "$work/config/$p" ingest "$@"
}

# check_sent FILES: warns when the last ingest did not send every file.
check_sent() {
  local sent
  sent=$(sed -n 's/^sent *//p' "$work/last.out")
  [ "$sent" = "$1" ] || echo "warning: $1 files but sent '$sent'" >&2
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

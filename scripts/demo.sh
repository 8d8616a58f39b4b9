#!/usr/bin/env bash
# Installs what is needed, builds tesmo-ingest and runs its main job on the
# sample tree in examples/data: starts the bundled Solr-compatible server on a
# free loopback port with the schema of the shipped configset, ingests one
# dataset of every DRS flavour, prints the report and shows what the files
# and latest cores hold afterwards; then
# writes the same walk as an intake-esm catalogue and shows its rows. The
# build goes to release/ in BUILD_ROOT (default build/ in the source tree),
# which may lie outside the source tree.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"
bash scripts/install-deps.sh

build=$build_root/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
bin=$build/tesmo-ingest/tesmo-ingest
jar=$build/solr-test-server/solr-test-server.jar

"$bin" --help
echo

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server prints "PORT <n>" once it listens. Its cores follow the schema
# that the project ships for Solr, with Solr's default search field.
java -jar "$jar" --port 0 --core files --core latest --schema share/solr/tesmo/conf/managed-schema \
  --default-field _text_ >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$work/server.err" >&2
    echo "the Solr-compatible server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$port" ] || { echo "the Solr-compatible server did not report its port" >&2; exit 1; }
echo "Solr-compatible server listening on 127.0.0.1:$port"

# The demo's own configuration: the sample files, pointed at this server and
# at the sample tree. The samples name the placeholder roots /data/{name},
# which stand for examples/data/{name} here; a root relative to the source
# tree is made absolute.
mkdir "$work/config"
sed -e 's/^solr\.host = .*/solr.host = 127.0.0.1/' -e "s/^solr\.port = .*/solr.port = $port/" \
  examples/orbalis.conf >"$work/config/orbalis.conf"
sed -e "s|^root_dir = \"/data/|root_dir = \"$PWD/examples/data/|" \
  -e "s|^root_dir = \"examples/|root_dir = \"$PWD/examples/|" \
  examples/drs_config.toml >"$work/config/drs_config.toml"

# The CMIP6, CMIP6Plus and CMIP7 sample files are real netCDF files, made from
# their CDL texts.
bash examples/data/make-netcdf-files.sh

echo
echo "\$ tesmo-ingest ingest"
"$bin" --config-dir "$work/config" ingest

for core in files latest; do
  echo
  echo "\$ curl 'http://127.0.0.1:$port/solr/$core/select?q=*:*&rows=100'"
  curl -sS "http://127.0.0.1:$port/solr/$core/select?q=*:*&rows=100&wt=json" |
    grep -o '"numFound":[0-9]*\|"file":"[^"]*"' | sed "s|\"file\":\"$PWD/|  |; s|\"$||"
done

# The same walk as an intake-esm catalogue, without Solr.
echo
echo "\$ tesmo-ingest catalog --output $work/sample"
"$bin" --config-dir "$work/config" catalog --output "$work/sample"
echo
echo "\$ gzip -dc $work/sample.csv.gz | cut -d, -f2-"
gzip -dc "$work/sample.csv.gz" | cut -d, -f2-

#!/usr/bin/env bash
# Installs what is needed, builds tesmo-ingest and shows it on the sample
# configuration in examples/ (relative dataset roots there are taken from the
# repository root, where this script runs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
bin=build/release/tesmo-ingest/tesmo-ingest
export ORBALIS_CONFIG_DIR="$PWD/examples"

"$bin" --help
"$bin" completion bash

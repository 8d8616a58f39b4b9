#!/usr/bin/env bash
# Installs what is needed and runs the whole test suite:
#  1. every fuzz target for a few seconds (clang-14, ASan + UBSan), so that a
#     target that no longer builds or crashes at once is noticed;
#  2. the threaded tests under ThreadSanitizer;
#  3. the full suite built with ASan + UBSan (leaks included) and warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

bash scripts/fuzz-smoke.sh
bash scripts/tsan.sh

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESMO_SANITIZE=address,undefined -DTESMO_WERROR=ON
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs"

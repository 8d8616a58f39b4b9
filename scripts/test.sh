#!/usr/bin/env bash
# Installs what is needed and runs the whole test suite:
#  1. every fuzz target for a few seconds (clang-14, ASan + UBSan), so that a
#     target that no longer builds or crashes at once is noticed;
#  2. the threaded tests under ThreadSanitizer;
#  3. the full suite built with ASan + UBSan (leaks included) and warnings as errors.
# The builds go below BUILD_ROOT (default build/ in the source tree), which may
# lie outside the source tree.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"
bash scripts/install-deps.sh

export BUILD_ROOT=$build_root
bash scripts/fuzz-smoke.sh
bash scripts/tsan.sh

jobs=$(nproc)
cmake -S . -B "$build_root/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESMO_SANITIZE=address,undefined -DTESMO_WERROR=ON
cmake --build "$build_root/asan" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build_root/asan" --output-on-failure -j "$jobs"

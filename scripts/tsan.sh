#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests that exercise threads: those
# labelled "concurrent" where the test binaries are registered with CTest.
#
#   scripts/tsan.sh            runs the tests labelled "concurrent"
#   scripts/tsan.sh -R Regex   passes its arguments to ctest instead
#
# The build goes to TSAN_BUILD_DIR, by default tsan/ in BUILD_ROOT (default
# build/ in the source tree); either may lie outside the source tree.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
build_dir=$(realpath -m -- "${TSAN_BUILD_DIR:-$build_root/tsan}")
cd "$source_dir"
bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESMO_SANITIZE=thread -DTESMO_WERROR=ON
cmake --build "$build_dir" -j "$jobs"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# ThreadSanitizer needs the classic address-space layout; kernels with many
# bits of mmap randomisation make it abort at start-up otherwise.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

if [ "$#" -eq 0 ]; then
  set -- -L concurrent
fi
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" "$@"

#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests that exercise threads.
#
#   scripts/tsan.sh            runs the tests matching TSAN_TESTS (default below)
#   scripts/tsan.sh -R Regex   passes its arguments to ctest instead
#
# Tests labelled "concurrent" are run as well when any carry that label.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build_dir=${TSAN_BUILD_DIR:-build/tsan}
# CTest names are "Suite.Case"; extend this list as threaded code grows.
default_tests='^(Log|Ingest|Solr|AttributeCache|FaultSolr|FaultTree|Gzip|Catalog)[A-Za-z]*\.'
tests=${TSAN_TESTS:-$default_tests}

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

if [ "$#" -gt 0 ]; then
  "${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
  exit
fi
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -R "$tests"
if ctest --test-dir "$build_dir" -N -L concurrent | grep -q 'Test *#'; then
  "${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -L concurrent
fi

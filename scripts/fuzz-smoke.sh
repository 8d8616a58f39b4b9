#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer in fuzz/ of BUILD_ROOT (default build/ in the
# source tree, or anywhere outside it), and runs each one for a few seconds on
# its seed corpus. FUZZ_SECONDS sets the time per target (default 5). New
# inputs go to fuzz/corpus/<target> there, crash inputs to fuzz/artifacts/;
# the seed corpus in the tree is only read.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"

seconds=${FUZZ_SECONDS:-5}
build=$build_root/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DTESMO_SANITIZE=address,undefined -DTESMO_BUILD_FUZZ=ON -DTESMO_BUILD_TESTS=OFF \
  -DTESMO_WERROR=ON
cmake --build "$build" --target fuzz_targets -j "${FUZZ_JOBS:-4}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
while read -r binary seeds; do
  [ -n "$binary" ] || continue
  name=$(basename "$binary")
  scratch="$build/corpus/$name"
  mkdir -p "$scratch"
  echo "fuzzing $name for ${seconds}s"
  "$binary" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$scratch" "$seeds"
done < "$build/fuzz/fuzz_targets.txt"
echo "fuzz smoke run passed"

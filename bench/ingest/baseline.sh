# Sourced by the benchmark scripts. build_baseline REV BUILD_ROOT JOBS
# [TARGET...]: builds revision REV of this repository in Release below
# BUILD_ROOT/bench-baseline (its sources from `git archive`, kept while REV
# stays the same) and sets $baseline_build to its build directory. The
# array baseline_cmake_options, when set, adds options to its configuration.
build_baseline() {
  local rev base target
  rev=$(git rev-parse --verify "$1^{commit}")
  base=$2/bench-baseline
  if [ "$(cat "$base/REV" 2>/dev/null)" != "$rev" ]; then
    rm -rf "$base/src"
    mkdir -p "$base/src"
    # Extracted with the time of extraction, not the commit's: a file that
    # differs from the last revision's must look newer than what was built
    # from it, or the build keeps the last revision's objects.
    git archive "$rev" | tar -x -m -C "$base/src"
    echo "$rev" >"$base/REV"
  fi
  cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTESMO_BUILD_TESTS=OFF "${baseline_cmake_options[@]+"${baseline_cmake_options[@]}"}" >/dev/null
  for target in "${@:4}"; do
    cmake --build "$base/build" --target "$target" -j "$3" >/dev/null
  done
  baseline_build=$base/build
  echo "base: $(git log -1 --format='%h %s' "$rev")"
}

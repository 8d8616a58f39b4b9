#!/usr/bin/env bash
# Ingest benchmark: generates synthetic CMIP6 trees (100,000 and 1,000,000
# files by default), ingests each with a Release build into a loopback sink
# that discards the batches, and times `find ROOT -type f | wc -l` on the same
# tree with a warm cache, the two interleaved. Prints wall times, CPU times
# (user + system) and the peak resident memory of the ingest beside find's,
# with their ratios, and for two sizes or more the growth of that peak per
# file (least-squares slope). The trees are made below $TMPDIR (default
# /tmp) and removed.
#
# usage: bench/ingest/run.sh [FILES ...]
# environment:
#   REPEAT (5)      ingests per tree; the fastest and the median time, the
#                   median CPU time, and the highest peak, count
#   INGEST_OPTIONS  further options of every ingest, e.g. "--in-flight 8 --commit end"
#   JOBS (4)        build jobs
#   UNIQUE_IDS=1    every file its own identifier (FILES a multiple of 2,000)
#   BASELINE=REV    also builds revision REV of this repository and runs it on
#                   the same trees, alternating with the working tree's build
#   BUILD_ROOT      where the builds go (default build/ in the source tree)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_root=$(realpath -m -- "${BUILD_ROOT:-$source_dir/build}")
cd "$source_dir"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
repeat=${REPEAT:-5}
jobs=${JOBS:-4}

build=$build_root/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesmo-ingest -j "$jobs" >/dev/null
bins=("$build/tesmo-ingest/tesmo-ingest")
names=(tree)

if [ -n "${BASELINE:-}" ]; then
  source "$source_dir/bench/ingest/baseline.sh"
  build_baseline "$BASELINE" "$build_root" "$jobs" tesmo-ingest
  bins+=("$baseline_build/tesmo-ingest/tesmo-ingest")
  names+=("base")
fi
tree_args=()
[ "${UNIQUE_IDS:-0}" = 1 ] && tree_args=(--unique-ids)
echo "cores: $(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-ingest-bench.XXXXXX")
sink_pid=
cleanup() {
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++17 -pthread bench/ingest/sink.cpp -o "$work/sink"
c++ -O2 -std=c++17 bench/ingest/make_tree.cpp -o "$work/make_tree"

# One real netCDF file per table, for the attribute reading.
source "$source_dir/bench/ingest/templates.sh"
make_templates "$work/templates"

"$work/sink" >"$work/sink.out" &
sink_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/sink.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the sink did not start" >&2; exit 1; }

mkdir "$work/config"
printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = %s\nsolr.core = files\n' "$port" \
  >"$work/config/orbalis.conf"
printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" >"$work/config/drs_config.toml"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
min() { printf '%s\n' "$@" | sort -g | head -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
read -r -a ingest_options <<<"${INGEST_OPTIONS:-}"

printf '%-9s %-5s %-8s %-9s %-8s %-9s %-9s %-8s %-9s %-9s %-8s %-8s %s\n' files build find_s \
  ingest_s ratio find_med ingest_med ratio_med find_cpu ingest_cpu cpu_ratio rss_MiB report
points=()  # "build files rss_KiB"
for n in "${sizes[@]}"; do
  rm -rf "$work/tree"
  "$work/make_tree" "${tree_args[@]}" "$work/tree" "$n" "$work/templates" >/dev/null
  find "$work/tree" -type f | wc -l >/dev/null  # warm the cache

  find_times=()
  find_cpus=()
  declare -A ingest_times=() ingest_cpus=() rss=() report=()
  for _ in $(seq 1 "$repeat"); do
    t0=$(now)
    /usr/bin/time -f '%U %S' -o "$work/find.cpu" find "$work/tree" -type f >"$work/find.out"
    t1=$(now)
    count=$(wc -l <"$work/find.out")
    find_times+=("$(elapsed "$t0" "$t1")")
    find_cpus+=("$(awk '{ print $1 + $2 }' "$work/find.cpu")")

    for b in "${!bins[@]}"; do
      t0=$(now)
      /usr/bin/time -f '%M %U %S' -o "$work/rss" "${bins[$b]}" --config-dir "$work/config" ingest \
        "${ingest_options[@]}" >"$work/ingest.out"
      t1=$(now)
      ingest_times[$b]="${ingest_times[$b]:-} $(elapsed "$t0" "$t1")"
      ingest_cpus[$b]="${ingest_cpus[$b]:-} $(tail -n 1 "$work/rss" | awk '{ print $2 + $3 }')"
      kib=$(tail -n 1 "$work/rss" | awk '{ print $1 }')
      [ "$kib" -gt "${rss[$b]:-0}" ] && rss[$b]=$kib
      sent=$(sed -n 's/^sent *//p' "$work/ingest.out")
      skipped=$(sed -n 's/^skipped *//p' "$work/ingest.out")
      [ "$sent" = "$count" ] || echo "warning: $count files but $sent sent ($skipped skipped)" >&2
      report[$b]="sent $sent skipped $skipped"
    done
  done

  f=$(min "${find_times[@]}")
  fm=$(median "${find_times[@]}")
  for b in "${!bins[@]}"; do
    # shellcheck disable=SC2086  # the times are a space-separated list
    i=$(min ${ingest_times[$b]})
    # shellcheck disable=SC2086
    im=$(median ${ingest_times[$b]})
    fc=$(median "${find_cpus[@]}")
    # shellcheck disable=SC2086
    ic=$(median ${ingest_cpus[$b]})
    printf '%-9s %-5s %-8.3f %-9.3f %-8.2f %-9.3f %-9.3f %-8.2f %-9.2f %-9.2f %-8.2f %-8.1f %s\n' \
      "$n" "${names[$b]}" "$f" "$i" "$(awk -v i="$i" -v f="$f" 'BEGIN { print i / f }')" "$fm" \
      "$im" "$(awk -v i="$im" -v f="$fm" 'BEGIN { print i / f }')" "$fc" "$ic" \
      "$(awk -v i="$ic" -v f="$fc" 'BEGIN { print i / f }')" \
      "$(awk -v k="${rss[$b]}" 'BEGIN { print k / 1024 }')" "${report[$b]}"
    points+=("$b $n ${rss[$b]}")
  done
  unset ingest_times ingest_cpus rss report
  rm -rf "$work/tree"
done

if [ ${#sizes[@]} -ge 2 ]; then
  for b in "${!bins[@]}"; do
    printf '%s\n' "${points[@]}" | awk -v b="$b" -v name="${names[$b]}" '
      $1 == b { n++; x = $2; y = $3 * 1024; sx += x; sy += y; sxx += x * x; sxy += x * y }
      END { printf "%s: peak RSS grows by %.1f bytes per file\n", name,
                   (n * sxy - sx * sy) / (n * sxx - sx * sx) }'
  done
fi

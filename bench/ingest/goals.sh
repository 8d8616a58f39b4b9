#!/usr/bin/env bash
# The engine's speed and memory goals, measured side by side with
# `find ROOT -type f` on the same warm trees in one run: for every case,
# REPEAT rounds of find and of the ingest (of each build, with BASELINE),
# interleaved, into the discarding sink. Prints each case's medians of wall
# and CPU time (user + system) and its highest peak RSS as it goes, then one
# table of every goal with the value measured (a ratio to find's unless a
# unit is given) and whether it is met.
#
# cases, run in this order (trees are made below $TMPDIR, default /tmp):
#   full            200,000 files (20,000 leaf directories of 10), defaults;
#                   beside it the same, ingest and find, on two CPUs
#                   (taskset -c 0,1)
#   latency         the 200,000 files with LATENCY_US (100) microseconds per
#                   directory open and stat (bench/latency/latency.c), ingest
#                   and find
#   pipelined       the 200,000 files into a sink holding each answer HOLD_MS
#                   (20) milliseconds: the defaults against
#                   --in-flight 8 --commit end
#   million         1,000,000 files (20,000 leaf directories of 50): defaults,
#                   and --in-flight 4 --commit end; with full, the growth of
#                   the peak RSS per file between 200,000 and 1,000,000
#   incremental     the 1,000,000 files, --incremental after a recording run
#                   (its peak RSS shown, from one run of each build):
#                   unchanged, and with a new version (hard links) in 1% of
#                   the datasets, the record put back before each run
#   one-dataset     one dataset of 5,000 leaf directories of 40 files
#   datasets        5,000 configured datasets of 40 files each
#   small-datasets  1,000 configured datasets of 5 files each
#   one-directory   one directory of 200,000 files
#   metadata        path to document (BM_Cmip6 of bench/metadata_bench), in ns
# All of them take about eight minutes on 15 cores, ten with BASELINE (once
# built); the longest are `latency` (find under latency, 25 s a run),
# `datasets` and `pipelined` (the serial run against the slow sink).
#
# usage: bench/ingest/goals.sh [CASE ...]      (default: every case)
# environment:
#   REPEAT (5)      rounds per case
#   BASELINE=REV    also builds revision REV of this repository and runs it
#                   beside the working tree's build, in the same rounds
#   LATENCY_US (100), HOLD_MS (20), JOBS (4), BUILD_ROOT (build/ in the
#   source tree); TMPDIR must not contain white space
source "$(dirname "$0")/common.sh"
repeat=${REPEAT:-5}
cases=("$@")
[ ${#cases[@]} -gt 0 ] ||
  cases=(full latency pipelined million incremental one-dataset datasets small-datasets
         one-directory metadata)

bins=("$bin")
names=(tree)
benches=()
if [[ " ${cases[*]} " == *" metadata "* ]]; then
  cmake -S . -B "$build" -DTESMO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target metadata_bench -j "${JOBS:-4}" >/dev/null
  benches=("$build/bench/metadata_bench")
fi
if [ -n "${BASELINE:-}" ]; then
  source "$source_dir/bench/ingest/baseline.sh"
  baseline_cmake_options=(-DTESMO_BUILD_BENCH=ON)
  build_baseline "$BASELINE" "$build_root" "${JOBS:-4}" tesmo-ingest
  bins+=("$baseline_build/tesmo-ingest/tesmo-ingest")
  names+=(base)
  if [ ${#benches[@]} -gt 0 ]; then
    if cmake --build "$baseline_build" --target metadata_bench -j "${JOBS:-4}" >/dev/null 2>&1; then
      benches+=("$baseline_build/bench/metadata_bench")
    else
      echo "warning: the baseline has no metadata_bench" >&2
    fi
  fi
fi

start_sink
sink_port=$port

# --- Trees and configurations -------------------------------------------

tree_shape=
# use_tree FILES [SHAPE_OPTION N]: $work/tree of that shape (make_tree's
# options), made anew only when the last one differs, and warmed.
use_tree() {
  if [ "$tree_shape" != "$*" ]; then
    rm -rf "$work/tree"
    "$work/make_tree" "${@:2}" "$work/tree" "$1" "$work/templates" >/dev/null
    tree_shape="$*"
  fi
  find "$work/tree" -type f | wc -l >/dev/null
}

# configure NAME PORT [DATASETS]: $work/config/NAME for the sink on PORT,
# with one dataset on $work/tree, or DATASETS datasets d1... on its d1...
configure() {
  local dir=$work/config/$1
  mkdir -p "$dir"
  printf '[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = %s\nsolr.core = files\n' "$2" \
    >"$dir/orbalis.conf"
  if [ -z "${3:-}" ]; then
    printf '[bench]\nroot_dir = "%s"\ndrs_format = "cmip6"\n' "$work/tree" >"$dir/drs_config.toml"
  else
    awk -v n="$3" -v root="$work/tree" 'BEGIN {
      for (i = 1; i <= n; i++) printf "[d%d]\nroot_dir = \"%s/d%d\"\ndrs_format = \"cmip6\"\n\n", i, root, i
    }' >"$dir/drs_config.toml"
  fi
}

# --- Measuring ---------------------------------------------------------

declare -A walls=() cpus=() peaks=()
# What a case runs, by case name; strings split at white space.
declare -A prefix=() args=() config=() root=() before=() expect=()

# run_timed COMMAND...: runs COMMAND, its output in $work/last.out and
# $work/last.err; sets r_wall and r_cpu (seconds) and r_rss (KiB).
run_timed() {
  local t0 t1 user system
  t0=$(now)
  if ! /usr/bin/time -f '%M %U %S' -o "$work/time" "$@" >"$work/last.out" 2>"$work/last.err"; then
    echo "failed: $*" >&2
    tail -n 5 "$work/last.err" >&2
    exit 1
  fi
  t1=$(now)
  r_wall=$(elapsed "$t0" "$t1")
  read -r r_rss user system < <(tail -n 1 "$work/time")
  r_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
}

# record CASE WHO: keeps the last run's figures.
record() {
  walls[$1/$2]+=" $r_wall"
  cpus[$1/$2]+=" $r_cpu"
  [ "$r_rss" -gt "${peaks[$1/$2]:-0}" ] && peaks[$1/$2]=$r_rss
  return 0
}

extra=()
# measure CASE...: REPEAT rounds; in each, for every case in turn, find on
# its root (when it has one) and then the ingest of every build, each under
# the case's prefix. A case's `before` function is called with the build's
# index before its ingest and may set `extra`, more options for it.
measure() {
  local c b sent
  for _ in $(seq 1 "$repeat"); do
    for c in "$@"; do
      # shellcheck disable=SC2086  # the settings are lists of words
      if [ -n "${root[$c]:-}" ]; then
        run_timed ${prefix[$c]:-} find "${root[$c]}" -type f
        record "$c" find
      fi
      for b in "${!bins[@]}"; do
        extra=()
        [ -n "${before[$c]:-}" ] && "${before[$c]}" "$b"
        # shellcheck disable=SC2086
        run_timed ${prefix[$c]:-} "${bins[$b]}" --config-dir "${config[$c]}" ingest ${args[$c]:-} \
          "${extra[@]}"
        record "$c" "$b"
        sent=$(awk '/^sent / { n += $2 } END { print n + 0 }' "$work/last.out")
        [ "$sent" = "${expect[$c]}" ] ||
          echo "warning: $c (${names[$b]}) sent $sent, expected ${expect[$c]}" >&2
      done
    done
  done
  for c in "$@"; do show "$c"; done
}

wall_of() { median ${walls[$1/$2]}; }   # CASE WHO
cpu_of() { median ${cpus[$1/$2]}; }
rss_of() { awk -v k="${peaks[$1/$2]}" 'BEGIN { printf "%.1f", k / 1024 }'; }  # MiB

# show CASE: its figures, one line per program.
show() {
  local who label
  for who in find "${!bins[@]}"; do
    [ -n "${walls[$1/$who]:-}" ] || continue
    label=$who
    [ "$who" = find ] || label=${names[$who]}
    printf '%-16s %-5s %9.3f %9.2f %9s\n' "$1" "$label" "$(wall_of "$1" "$who")" \
      "$(cpu_of "$1" "$who")" "$(rss_of "$1" "$who")"
  done
}

# --- Goals -------------------------------------------------------------

goal_rows=()
# goal LABEL OP LIMIT UNIT FUNCTION ARGS...: one row of the table, the value
# of each build being FUNCTION ARGS... BUILD; OP is <= or >=, or - for a
# figure without a goal.
goal() {
  local label=$1 op=$2 limit=$3 unit=$4 fn=$5
  shift 5
  local row values=() met=() b v
  for b in "${!bins[@]}"; do
    v=$("$fn" "$@" "$b") || v=
    values+=("${v:--}")
    if [ -z "$v" ] || [ "$op" = - ]; then
      met+=("-")
    elif awk -v v="$v" -v l="$limit" -v op="$op" 'BEGIN { exit !(op == "<=" ? v <= l : v >= l) }'; then
      met+=(yes)
    else
      met+=(no)
    fi
  done
  row=$(printf '%-46s %s %-6s %-5s' "$label" "$op" "$limit" "$unit")
  for b in "${!bins[@]}"; do row+=$(printf ' %9s %-4s' "${values[$b]}" "${met[$b]}"); done
  goal_rows+=("$row")
}

have() { [ -n "${walls[$1/0]:-}" ]; }  # CASE: measured
wall_ratio() { have "$1" && ratio "$(wall_of "$1" "$2")" "$(wall_of "$1" find)"; }
cpu_ratio() { have "$1" && ratio "$(cpu_of "$1" "$2")" "$(cpu_of "$1" find)"; }
faster_than_find() { have "$1" && ratio "$(wall_of "$1" find)" "$(wall_of "$1" "$2")"; }
peak_mib() { have "$1" && rss_of "$1" "$2"; }
cpu_seconds() { have "$1" && cpu_of "$1" "$2"; }
wall_seconds() { have "$1" && printf '%.2f' "$(wall_of "$1" "$2")"; }
speed_up() { have "$1" && have "$2" && ratio "$(wall_of "$1" "$3")" "$(wall_of "$2" "$3")"; }
# CASE_A FILES_A CASE_B FILES_B BUILD: bytes of peak RSS per file between them.
growth() {
  have "$1" && have "$3" &&
    awk -v a="${peaks[$1/$5]}" -v b="${peaks[$3/$5]}" -v n="$2" -v m="$4" \
      'BEGIN { printf "%.1f", (b - a) * 1024 / (m - n) }'
}
nanoseconds() { [ -n "${walls[$1/$2]:-}" ] && printf '%.0f' "$(median ${walls[$1/$2]})"; }

# --- Cases -------------------------------------------------------------

pipelined_options="--in-flight 8 --commit end"
new_files=0

case_full() {
  use_tree 200000
  configure one "$sink_port"
  root[full]=$work/tree config[full]=$work/config/one expect[full]=200000
  root[two_cpus]=$work/tree config[two_cpus]=$work/config/one expect[two_cpus]=200000
  prefix[two_cpus]="taskset -c 0,1"
  measure full two_cpus
}

case_latency() {
  use_tree 200000
  configure one "$sink_port"
  root[latency]=$work/tree config[latency]=$work/config/one expect[latency]=200000
  prefix[latency]="env LD_PRELOAD=$work/latency.so LATENCY_ROOT=$work/tree LATENCY_US=${LATENCY_US:-100} LATENCY_REPORT=/dev/null"
  measure latency
}

case_pipelined() {
  use_tree 200000
  start_sink "${HOLD_MS:-20}"
  configure held "$port"
  config[serial]=$work/config/held expect[serial]=200000
  config[pipelined]=$work/config/held expect[pipelined]=200000 args[pipelined]=$pipelined_options
  measure serial pipelined
}

case_million() {
  use_tree 1000000
  configure one "$sink_port"
  root[million]=$work/tree config[million]=$work/config/one expect[million]=1000000
  root[million_fast]=$work/tree config[million_fast]=$work/config/one expect[million_fast]=1000000
  args[million_fast]="--in-flight 4 --commit end"
  measure million million_fast
}

# restore_record BUILD: the record of the unchanged tree, and the options
# that use it.
restore_record() {
  rm -rf "$work/state.$1"
  cp -a "$work/state.$1.unchanged" "$work/state.$1"
  extra=(--incremental --state-dir "$work/state.$1")
}

case_incremental() {
  use_tree 1000000
  configure one "$sink_port"
  # A record does not trust directories changed within two seconds of the
  # run that made it.
  sleep 2.5
  local b grid
  # The recording run, a full walk that writes the record, is measured
  # once per build.
  for b in "${!bins[@]}"; do
    rm -rf "$work/state.$b"
    run_timed "${bins[$b]}" --config-dir "$work/config/one" ingest --incremental --state-dir "$work/state.$b"
    record recording "$b"
    cp -a "$work/state.$b" "$work/state.$b.unchanged"
  done
  show recording
  root[unchanged]=$work/tree config[unchanged]=$work/config/one expect[unchanged]=0
  before[unchanged]=restore_record
  measure unchanged

  new_files=0
  while read -r grid; do
    cp -al "$grid/v20190101" "$grid/v20300101"
    new_files=$((new_files + $(find "$grid/v20300101" -type f | wc -l)))
  done < <(find "$work/tree" -type d -name gn | sort | awk 'NR % 100 == 1')
  tree_shape=changed
  root[changed]=$work/tree config[changed]=$work/config/one expect[changed]=$new_files
  before[changed]=restore_record
  measure changed
  rm -rf "$work"/state.*
}

case_one_dataset() {
  use_tree 200000 --leaves 5000
  configure one "$sink_port"
  root[one_dataset]=$work/tree config[one_dataset]=$work/config/one expect[one_dataset]=200000
  measure one_dataset
}

case_datasets() {
  use_tree 200000 --datasets 5000
  configure datasets5000 "$sink_port" 5000
  root[datasets]=$work/tree config[datasets]=$work/config/datasets5000 expect[datasets]=200000
  measure datasets
}

case_small_datasets() {
  use_tree 5000 --datasets 1000
  configure datasets1000 "$sink_port" 1000
  root[small_datasets]=$work/tree config[small_datasets]=$work/config/datasets1000
  expect[small_datasets]=5000
  measure small_datasets
}

case_one_directory() {
  use_tree 200000 --leaves 1
  configure one "$sink_port"
  root[one_directory]=$work/tree config[one_directory]=$work/config/one
  expect[one_directory]=200000
  measure one_directory
}

case_metadata() {
  local b ns
  for _ in $(seq 1 "$repeat"); do
    for b in "${!benches[@]}"; do
      ns=$("${benches[$b]}" --benchmark_filter='^BM_Cmip6$' --benchmark_format=csv 2>/dev/null |
        awk -F, '$1 == "\"BM_Cmip6\"" || $1 == "BM_Cmip6" { print $3 }')
      walls[metadata/$b]+=" $ns"
    done
  done
  for b in "${!benches[@]}"; do
    printf '%-16s %-5s %9.1f ns\n' metadata "${names[$b]}" "$(median ${walls[metadata/$b]})"
  done
}

printf '%-16s %-5s %9s %9s %9s\n' case who wall_s cpu_s rss_MiB
started=$(now)
for c in "${cases[@]}"; do
  fn=case_${c//-/_}
  declare -F "$fn" >/dev/null || { echo "unknown case: $c" >&2; exit 2; }
  "$fn"
done
echo "measured in $(awk -v s="$(elapsed "$started" "$(now)")" 'BEGIN { printf "%.0f", s }') s"

goal "200k files: wall / find's" "<=" 0.50 "" wall_ratio full
goal "200k files: CPU / find's" "<=" 1.50 "" cpu_ratio full
goal "200k files on two CPUs: wall / find's" "<=" 1.00 "" wall_ratio two_cpus
goal "200k files on two CPUs: CPU / find's" "<=" 1.50 "" cpu_ratio two_cpus
goal "1M files: CPU / find's" "<=" 1.50 "" cpu_ratio million
goal "1M files: peak RSS" "<=" 48 MiB peak_mib million
goal "1M, --in-flight 4 --commit end: wall / find's" "<=" 0.50 "" wall_ratio million_fast
goal "peak RSS growth per file, 200k to 1M" "<=" 1 B/file growth full 200000 million 1000000
goal "5,000 datasets x 40: CPU / find's" "<=" 2.00 "" cpu_ratio datasets
goal "5,000 datasets x 40: peak RSS" "<=" 100 MiB peak_mib datasets
goal "1,000 datasets x 5: peak RSS" "<=" 80 MiB peak_mib small_datasets
goal "1,000 datasets x 5: CPU" "<=" 0.50 s cpu_seconds small_datasets
goal "one directory of 200k files: wall / find's" "<=" 1.00 "" wall_ratio one_directory
goal "path to document (BM_Cmip6)" "<=" 350 ns nanoseconds metadata
goal "1M unchanged, incremental: wall / find's" "<=" 0.25 "" wall_ratio unchanged
goal "1M unchanged, incremental: peak RSS" "<=" 48 MiB peak_mib unchanged
goal "1M, 1% new, incremental: wall / find's" "<=" 0.35 "" wall_ratio changed
goal "${LATENCY_US:-100} us per metadata call: find / ingest wall" ">=" 20 "" faster_than_find latency
goal "sink holding ${HOLD_MS:-20} ms: serial / pipelined wall" ">=" 5 "" speed_up serial pipelined
# Figures without a goal of their own, for the record.
goal "1M files: wall / find's" - "" "" wall_ratio million
goal "1M, --in-flight 4 --commit end: CPU / find's" - "" "" cpu_ratio million_fast
goal "one dataset of 5,000 x 40: wall / find's" - "" "" wall_ratio one_dataset
goal "one dataset of 5,000 x 40: CPU / find's" - "" "" cpu_ratio one_dataset
goal "5,000 datasets x 40: wall / find's" - "" "" wall_ratio datasets
goal "1,000 datasets x 5: wall" - "" s wall_seconds small_datasets
goal "1M, --incremental recording run: peak RSS" - "" MiB peak_mib recording

echo
header=$(printf '%-46s %-15s' goal limit)
for b in "${!bins[@]}"; do header+=$(printf ' %9s %-4s' "${names[$b]}" met); done
echo "$header"
printf '%s\n' "${goal_rows[@]}"

#!/usr/bin/env bash
# Incremental benchmark: on one synthetic CMIP6 tree (1,000,000 files by
# default), warm, into the discarding sink, `ingest --incremental` after a
# recording run, interleaved with `find ROOT -type f`:
#   unchanged   the tree as recorded: nothing is sent
#   1% new      a new version directory (hard links of the old version's
#               files) in 1% of the datasets: exactly those files are sent;
#               the record of the unchanged tree is put back before each run
# Prints wall and CPU (user + system) times, medians of REPEAT runs, with
# their ratios to find's, and the documents sent. Then the unchanged run
# once more under bench/latency/latency.c (LATENCY_US microseconds per
# directory open and stat, default 100), with the number of calls it
# delayed beside the number of directories.
#
# usage: bench/ingest/incremental.sh [FILES]
# environment: REPEAT (5), LATENCY_US (100), JOBS (4)
source "$(dirname "$0")/common.sh"
files=${1:-1000000}
repeat=${REPEAT:-5}
latency_us=${LATENCY_US:-100}

start_sink
make_tree "$files"
find "$work/tree" -type f | wc -l >/dev/null  # warm the cache
dirs=$(find "$work/tree" -type d | wc -l)
echo "tree: $files files in $dirs directories"

state=$work/state
# A record does not trust directories changed within two seconds of the
# run that made it.
sleep 2.5
ingest=($(ingest_cmd "$port" --incremental --state-dir "$state"))
"${ingest[@]}" >"$work/last.out"
check_sent "$files"
cp -a "$state" "$work/state.unchanged"

# timed VAR_WALL VAR_CPU COMMAND...: wall and CPU seconds of COMMAND, its
# standard output in $work/last.out.
timed() {
  local wall=$1 cpu=$2
  shift 2
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >"$work/last.out" 2>"$work/last.err"
  t1=$(now)
  printf -v "$wall" '%s' "$(elapsed "$t0" "$t1")"
  printf -v "$cpu" '%s' "$(tail -n 1 "$work/cpu" | awk '{ print $1 + $2 }')"
}

sent_of() { sed -n 's/^sent *//p' "$work/last.out"; }

# measure NAME EXPECTED_SENT: REPEAT runs of find and of the ingest,
# alternating, the record of the unchanged tree put back before each.
measure() {
  local name=$1 expected=$2
  local fw=() fc=() iw=() ic=() w c sent=
  for _ in $(seq 1 "$repeat"); do
    rm -rf "$state"
    cp -a "$work/state.unchanged" "$state"
    timed w c find "$work/tree" -type f
    fw+=("$w")
    fc+=("$c")
    timed w c "${ingest[@]}"
    iw+=("$w")
    ic+=("$c")
    sent=$(sent_of)
    [ "$sent" = "$expected" ] || echo "warning: $name sent '$sent', expected $expected" >&2
  done
  local fwm fcm iwm icm
  fwm=$(median "${fw[@]}")
  fcm=$(median "${fc[@]}")
  iwm=$(median "${iw[@]}")
  icm=$(median "${ic[@]}")
  printf '%-10s %-8.3f %-9.3f %-8s %-9.2f %-10.2f %-9s %s\n' "$name" "$fwm" "$iwm" \
    "$(ratio "$iwm" "$fwm")" "$fcm" "$icm" "$(ratio "$icm" "$fcm")" "$sent"
}

printf '%-10s %-8s %-9s %-8s %-9s %-10s %-9s %s\n' run find_s ingest_s ratio find_cpu \
  ingest_cpu cpu_ratio sent
measure unchanged 0

# The unchanged run under metadata latency: what it asks of the file system.
rm -rf "$state"
cp -a "$work/state.unchanged" "$state"
export LATENCY_ROOT="$work/tree" LATENCY_US="$latency_us" LATENCY_REPORT="$work/latency"
timed fw fc env LD_PRELOAD="$work/latency.so" find "$work/tree" -type f
timed iw ic env LD_PRELOAD="$work/latency.so" "${ingest[@]}"
unset LATENCY_ROOT LATENCY_US LATENCY_REPORT
echo "under ${latency_us} us per call: find ${fw} s, unchanged ingest ${iw} s (ratio $(ratio "$iw" "$fw")), sent $(sent_of)"
echo "directories: $dirs; $(grep -v '^env ' "$work/latency" | paste -sd ';' -)"

# A new version in every hundredth dataset.
new_files=0
while read -r grid; do
  cp -al "$grid/v20190101" "$grid/v20300101"
  new_files=$((new_files + $(find "$grid/v20300101" -type f | wc -l)))
done < <(find "$work/tree" -type d -name gn | sort | awk 'NR % 100 == 1')
measure "1% new" "$new_files"


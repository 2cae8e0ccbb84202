#!/usr/bin/env bash
# Runs a command of ours and a reference command in interleaved pairs, so
# that a loaded machine slows both alike, and prints every pair, the median
# and range of the wall and CPU (user + system, from wait4 in microseconds:
# bench/measure.py) times and the peak memory of each side, and the ratios
# of the medians.
#   bench/paired.sh RUNS LIMIT "<ours>" "<reference>" [PEAK_LIMIT_KB]
# Fails when a command fails, when (with BENCH_CPU=1, the default) the CPU
# ratio or (with BENCH_WALL=1, the default) the wall ratio is above LIMIT,
# or when our peak memory is above PEAK_LIMIT_KB. The last line is a table row for bench/compare.sh:
#   row <wall ratio> <cpu ratio> <wall range> <cpu range> <ours peak KB> <reference peak KB> <limit> <ok|FAIL>
#
# A row script sources it first, with its default run count and its own
# arguments:  . "$(dirname "$0")/../paired.sh" DEFAULT_RUNS "$@"
# which sets here (the row's folder), build (the first argument, build-rel),
# runs (the second argument, DEFAULT_RUNS) and tool (the build's ktvtool,
# which must exist), and returns.
set -euo pipefail
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  build=${2:-build-rel}
  runs=${3:-$1}
  tool="$build/bin/ktvtool"
  [ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
  return 0
fi
if [ $# -lt 4 ] || [ $# -gt 5 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 RUNS LIMIT \"<ours>\" \"<reference>\" [PEAK_LIMIT_KB]" >&2
  exit 2
fi
runs=$1 limit=$2 ours=$3 ref=$4 peak_limit=${5:-}
check_wall=${BENCH_WALL:-1} check_cpu=${BENCH_CPU:-1}

measure_py=$(dirname "${BASH_SOURCE[0]}")/measure.py
measure() {  # prints "wall_seconds cpu_seconds peak_kb"
  /usr/bin/python3 "$measure_py" "$1" || { echo "failed: $1" >&2; exit 1; }
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a + 0.0001) / (b + 0.0001) }'; }

ours_w=() ref_w=() ours_c=() ref_c=() ours_kb=0 ref_kb=0
for ((i = 1; i <= runs; i++)); do
  read -r ow oc okb < <(measure "$ours")
  read -r rw rc rkb < <(measure "$ref")
  echo "pair $i: ours ${ow}s wall ${oc}s cpu ${okb}KB | reference ${rw}s wall ${rc}s cpu ${rkb}KB"
  ours_w+=("$ow") ref_w+=("$rw") ours_c+=("$oc") ref_c+=("$rc")
  [ "$okb" -gt "$ours_kb" ] && ours_kb=$okb
  [ "$rkb" -gt "$ref_kb" ] && ref_kb=$rkb
done
owm=$(printf '%s\n' "${ours_w[@]}" | median) rwm=$(printf '%s\n' "${ref_w[@]}" | median)
ocm=$(printf '%s\n' "${ours_c[@]}" | median) rcm=$(printf '%s\n' "${ref_c[@]}" | median)
# Range of the per-pair ratios.
pair_range() {
  local -n a=$1 b=$2
  for ((i = 0; i < ${#a[@]}; i++)); do ratio "${a[i]}" "${b[i]}"; echo; done | range
}
wall_ratio=$(ratio "$owm" "$rwm") cpu_ratio=$(ratio "$ocm" "$rcm")
wall_range=$(pair_range ours_w ref_w) cpu_range=$(pair_range ours_c ref_c)
echo "ours      median ${owm}s wall ${ocm}s cpu, peak ${ours_kb}KB   $ours"
echo "reference median ${rwm}s wall ${rcm}s cpu, peak ${ref_kb}KB   $ref"
echo "ratio     wall $wall_ratio (pairs $wall_range)  cpu $cpu_ratio (pairs $cpu_range)  medians of $runs pairs; limit $limit"

status=ok
over() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r > l) }'; }
if [ "$check_cpu" = 1 ] && over "$cpu_ratio" "$limit"; then echo "FAIL: cpu ratio $cpu_ratio above $limit"; status=FAIL; fi
if [ "$check_wall" = 1 ] && over "$wall_ratio" "$limit"; then
  echo "FAIL: wall ratio $wall_ratio above $limit"
  status=FAIL
fi
if [ -n "$peak_limit" ] && [ "$ours_kb" -gt "$peak_limit" ]; then
  echo "FAIL: peak ${ours_kb}KB above ${peak_limit}KB"
  status=FAIL
fi
echo "row $wall_ratio $cpu_ratio $wall_range $cpu_range $ours_kb $ref_kb $limit $status"
[ "$status" = ok ]

# Sourced first by the comparisons, with their own arguments
# "[BUILD_DIR] [RUNS]" (default ../../build, 3 runs): sets $here, $build,
# $runs, $tool and a $work folder removed at exit.  Since the machine may be
# shared, a comparison ends with one more run of each command under
# /usr/bin/time and the load.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-3}
tool=$build/bench/sheet_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# usage LABEL COMMAND: one more run, with its wall, user and sys seconds
# and its peak memory.
usage() {
  /usr/bin/time -f "  wall %e s  user %U s  sys %S s  peak %M KB  ($1)" bash -c "$2" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# interleaved LABEL_A "CMD_A" LABEL_B "CMD_B": runs the two commands in turn
# $runs times (after one warm-up each), each under /usr/bin/time, and sets
# the arrays wall_A cpu_A peak_A and wall_B cpu_B peak_B (seconds, KB).
interleaved() {
  local i
  wall_A=() cpu_A=() peak_A=() wall_B=() cpu_B=() peak_B=()
  bash -c "$2" >/dev/null 2>&1 || { echo "failed: $2" >&2; exit 1; }
  bash -c "$4" >/dev/null 2>&1 || { echo "failed: $4" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do
    timed "$2" A
    timed "$4" B
  done
}
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.$2" bash -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  read -r wall user sys peak <"$work/time.$2"
  eval "wall_$2+=($wall); cpu_$2+=($(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')); peak_$2+=($peak)"
}
# median VALUES...: the median; range VALUES...: "min-max".
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
# ratios LABEL_A LABEL_B: prints the medians and ranges of both and the wall
# and CPU ratios A / B of the medians; sets wall_ratio and cpu_ratio.
ratios() {
  printf '%-10s wall %6.2f s (%s)  cpu %6.2f s (%s)  peak %7s KB\n' "$1" "$(median "${wall_A[@]}")" "$(range "${wall_A[@]}")" \
    "$(median "${cpu_A[@]}")" "$(range "${cpu_A[@]}")" "$(median "${peak_A[@]}")"
  printf '%-10s wall %6.2f s (%s)  cpu %6.2f s (%s)  peak %7s KB\n' "$2" "$(median "${wall_B[@]}")" "$(range "${wall_B[@]}")" \
    "$(median "${cpu_B[@]}")" "$(range "${cpu_B[@]}")" "$(median "${peak_B[@]}")"
  wall_ratio=$(awk -v a="$(median "${wall_A[@]}")" -v b="$(median "${wall_B[@]}")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  cpu_ratio=$(awk -v a="$(median "${cpu_A[@]}")" -v b="$(median "${cpu_B[@]}")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "ratio      wall $wall_ratio  cpu $cpu_ratio ($1 / $2, medians of $runs interleaved runs)"
}
# at_most NAME VALUE LIMIT: fails the benchmark when VALUE is over LIMIT.
at_most() {
  if [ -z "$2" ] || awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then
    echo "MISSED: $1 $2 > $3"
    missed=1
  else
    echo "met:    $1 $2 <= $3"
  fi
}
missed=0
# compare_pair LABEL_A "CMD_A" LABEL_B "CMD_B" LIMIT: bench/compare.sh's
# means, then the interleaved medians; a wall or CPU ratio above LIMIT is missed.
compare_pair() {
  "$here/../compare.sh" -n "$runs" "$2" "$4"
  interleaved "$1" "$2" "$3" "$4"
  ratios "$1" "$3"
  at_most "cpu ratio" "$cpu_ratio" "$5"
  at_most "wall ratio" "$wall_ratio" "$5"
}

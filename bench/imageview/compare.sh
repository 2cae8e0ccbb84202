#!/usr/bin/env bash
# Times the image view's editing commands beside ImageMagick's convert doing
# the same operation on a 24-megapixel picture, whole processes on both
# sides (start, read, edit, write of a PPM):
#   blur     imageedit_tool blur      / convert -blur 0x2
#   sharpen  imageedit_tool sharpen   / convert -sharpen 0x1
#   rotate   imageedit_tool rotate30  / convert -rotate 30
#   grey     imageedit_tool grey      / convert -colorspace Gray
#   resize   imageedit_tool resize50  / convert -filter Box -resize 50%
# Each pair goes through bench/compare.sh (means and best), then RUNS
# interleaved pairs under /usr/bin/time give the median and range of the
# wall and CPU (user + system) seconds and their ratios. Fails when a
# median ratio, wall or CPU, is above 1.0.
# Usage: bench/imageview/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-5}
tool="$build/bench/imageedit_tool"
convert=/usr/bin/convert  # the real one, not a wrapper earlier in PATH
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target imageedit_tool)"; exit 2; }
[ -x "$convert" ] || { echo "ImageMagick's convert is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_imageview}
mkdir -p "$work"
in="$work/picture.ppm"
[ -f "$in" ] || "$convert" -size 6000x4000 plasma:fractal -blur 0x1 "$in"

times=$(mktemp)
trap 'rm -f "$times" "$work/ours.ppm" "$work/theirs.ppm"' EXIT
measure() {  # prints "wall cpu" in seconds
  /usr/bin/time -o "$times" -f "%e %U %S" bash -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$times"
}
stats() {  # median min max of the numbers on stdin
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

failed=0
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in "blur|blur|-blur 0x2" "sharpen|sharpen|-sharpen 0x1" "rotate|rotate30|-rotate 30" \
            "grey|grey|-colorspace Gray" "resize|resize50|-filter Box -resize 50%"; do
  IFS='|' read -r name op args <<<"$pair"
  ours="$tool $op $in $work/ours.ppm"
  theirs="$convert $in $args $work/theirs.ppm"
  echo "== $name, 6000 x 4000 (target: median ratios, wall and CPU, at most 1.0)"
  "$here/../compare.sh" -n "$runs" "$ours" "$theirs"
  ow=() oc=() tw=() tc=()
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(measure "$ours"); ow+=("$w"); oc+=("$c")
    read -r w c < <(measure "$theirs"); tw+=("$w"); tc+=("$c")
  done
  read -r owm owl owh < <(printf '%s\n' "${ow[@]}" | stats)
  read -r ocm ocl och < <(printf '%s\n' "${oc[@]}" | stats)
  read -r twm twl twh < <(printf '%s\n' "${tw[@]}" | stats)
  read -r tcm tcl tch < <(printf '%s\n' "${tc[@]}" | stats)
  wall=$(awk -v a="$owm" -v b="$twm" 'BEGIN { printf "%.2f", a / b }')
  cpu=$(awk -v a="$ocm" -v b="$tcm" 'BEGIN { printf "%.2f", a / b }')
  printf 'ours       wall median %ss (%s-%s)  cpu median %ss (%s-%s)\n' "$owm" "$owl" "$owh" "$ocm" "$ocl" "$och"
  printf 'convert    wall median %ss (%s-%s)  cpu median %ss (%s-%s)\n' "$twm" "$twl" "$twh" "$tcm" "$tcl" "$tch"
  printf 'ratio      wall %s  cpu %s (medians of %d pairs)\n' "$wall" "$cpu" "$runs"
  if awk -v w="$wall" -v c="$cpu" 'BEGIN { exit !(w > 1.0 || c > 1.0) }'; then
    echo "FAIL: $name above 1.0"
    failed=1
  fi
done
exit $failed

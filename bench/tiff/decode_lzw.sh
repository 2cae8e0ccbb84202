#!/usr/bin/env bash
# The 100-megapixel LZW file (300 MB as a bitmap) decoded by tiff_tool beside
# libtiff's tiffcp -c none, whole processes in interleaved pairs: prints each
# pair, the median wall and CPU (user + system) time of each side, their
# ratios and the peak memory, and fails when the CPU ratio is above 1.3 or
# our peak above 1.2 times the bitmap.
# Usage: bench/tiff/decode_lzw.sh [BUILD_DIR] [PAIRS]   (a Release build)
set -euo pipefail
build=${1:-build-rel}
pairs=${2:-5}
tool="$build/bench/tiff_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target tiff_tool)"; exit 2; }
for t in convert tiffcp /usr/bin/time; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools, time)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_tiff}
mkdir -p "$work"
side=10000
input="$work/big_lzw.tif"
if [ ! -f "$input" ]; then
  convert rose: -resize ${side}x${side}! -depth 8 -compress none "$work/big.tif"
  tiffcp -c lzw:2 "$work/big.tif" "$input"
  rm -f "$work/big.tif"
fi
out="$work/out.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_tiff_lzw.tif
bitmap_kb=$((side * side * 3 / 1024))

times=$(mktemp)
trap 'rm -f "$times" "$out"' EXIT
measure() {  # prints "wall cpu peak_kb"
  /usr/bin/time -o "$times" -f "%e %U %S %M" bash -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$times"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours="$tool decode $input"
ref="tiffcp -c none $input $out"
ow=() oc=() rw=() rc=() ours_kb=0 ref_kb=0
for ((i = 1; i <= pairs; i++)); do
  read -r w c kb < <(measure "$ours")
  ow+=("$w") oc+=("$c")
  [ "$kb" -gt "$ours_kb" ] && ours_kb=$kb
  read -r w2 c2 kb2 < <(measure "$ref")
  rw+=("$w2") rc+=("$c2")
  [ "$kb2" -gt "$ref_kb" ] && ref_kb=$kb2
  echo "pair $i: ours ${w}s wall ${c}s cpu ${kb}KB | reference ${w2}s wall ${c2}s cpu ${kb2}KB"
done
owm=$(printf '%s\n' "${ow[@]}" | median) ocm=$(printf '%s\n' "${oc[@]}" | median)
rwm=$(printf '%s\n' "${rw[@]}" | median) rcm=$(printf '%s\n' "${rc[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a + 0.005) / (b + 0.005) }'; }
wall=$(ratio "$owm" "$rwm") cpu=$(ratio "$ocm" "$rcm")
peak=$(awk -v a="$ours_kb" -v b="$bitmap_kb" 'BEGIN { printf "%.2f", a / b }')
echo "ours      median ${owm}s wall ${ocm}s cpu, peak ${ours_kb}KB   $ours"
echo "reference median ${rwm}s wall ${rcm}s cpu, peak ${ref_kb}KB   $ref"
echo "ratio     wall $wall, cpu $cpu (limit 1.3); our peak $peak x the ${bitmap_kb}KB bitmap (limit 1.2)"
status=0
awk -v r="$cpu" 'BEGIN { exit !(r <= 1.3) }' || { echo "FAIL: cpu ratio $cpu above 1.3"; status=1; }
awk -v r="$peak" 'BEGIN { exit !(r <= 1.2) }' || { echo "FAIL: peak $peak x the bitmap above 1.2"; status=1; }
exit $status

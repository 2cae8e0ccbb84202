#!/usr/bin/env bash
# A 25-megapixel CIELab page and the same picture in RGB with LZMA
# compression, each decoded by `ktvtool image info` beside libtiff's
# `tiff2rgba -c none` (into memory, /dev/shm), whole processes in interleaved
# pairs (bench/paired.sh, CPU and wall limit 1.3, our peak memory at most
# 1.2 x the bitmap + 40 MB).
#   bench/tiff/row_tiff_lab_lzma.sh [BUILD_DIR] [RUNS]
# The files are made once in $KTV_BENCH_WORK (default /tmp/ktv_bench_tiff).
. "$(dirname "$0")/../paired.sh" 7 "$@"
for t in convert tiffcp tiff2rgba; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_tiff}
mkdir -p "$work"
side=5000
lab="$work/big_lab.tif" lzma="$work/big_lzma.tif"
if [ ! -f "$lab" ] || [ ! -f "$lzma" ]; then
  convert rose: -resize ${side}x${side}! -depth 8 -compress none "$work/big_rgb.tif"
  convert "$work/big_rgb.tif" -colorspace Lab -depth 8 -compress none "$lab"
  tiffcp -c lzma "$work/big_rgb.tif" "$lzma"
  rm -f "$work/big_rgb.tif"
fi
out="$work/rgba.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_tiff_rgba.tif
trap 'rm -f "$out"' EXIT
peak=$((side * side * 3 * 12 / 10 / 1024 + 40960))

status=0
for input in "$lab" "$lzma"; do
  echo "== TIFF 25 MP $(basename "$input" .tif | sed 's/big_//')"
  "$here/../paired.sh" "$runs" 1.3 "$tool image info $input" "tiff2rgba -c none $input $out" "$peak" || status=1
done
exit $status

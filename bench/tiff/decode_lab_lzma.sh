#!/usr/bin/env bash
# A 25-megapixel CIELab page and the same picture in RGB with LZMA
# compression, each decoded by tiff_tool beside libtiff's tiff2rgba, whole
# processes in interleaved pairs (bench/paired.sh): prints each pair, the
# medians and ranges of wall and CPU time and the peak memory, and fails when
# a ratio is above 1.3.
# Usage: bench/tiff/decode_lab_lzma.sh [BUILD_DIR] [PAIRS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
pairs=${2:-7}
tool="$build/bench/tiff_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target tiff_tool)"; exit 2; }
for t in convert tiffcp tiff2rgba /usr/bin/time; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools, time)"; exit 2; }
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

status=0
for input in "$lab" "$lzma"; do
  echo "== $(basename "$input")"
  "$here/../paired.sh" "$pairs" 1.3 "$tool decode $input" "tiff2rgba -c none $input $out" || status=1
done
exit $status

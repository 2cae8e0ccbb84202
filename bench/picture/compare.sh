#!/usr/bin/env bash
# Times the TIFF picture class beside libtiff (tiffcp -c none of the same
# file), through bench/compare.sh:
#   an A4 600-dpi Group 4 page (target ratio < 1.5)
#   a 100-megapixel RGB file, LZW with the predictor (target ratio < 1.5)
#   a JPEG-compressed TIFF (target ratio < 4)
# Usage: bench/picture/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/picture_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target picture_tool)"; exit 2; }
for t in convert tiffcp; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_picture}
mkdir -p "$work"

if [ ! -f "$work/big_lzw.tif" ] || [ ! -f "$work/big_jpeg.tif" ]; then
  [ -f "$work/big.tif" ] || convert rose: -resize 10000x10000! -depth 8 -compress none "$work/big.tif"
  tiffcp -c lzw:2 "$work/big.tif" "$work/big_lzw.tif"
  tiffcp -c jpeg -r 16 "$work/big.tif" "$work/big_jpeg.tif"
  rm -f "$work/big.tif"
fi
if [ ! -f "$work/a4_g4.tif" ]; then
  # An A4 page at 600 dpi: a line drawing thresholded to black and white.
  convert rose: -resize 4960x7016! -edge 1 -negate -threshold 60% -monochrome "$work/page.pbm"
  convert "$work/page.pbm" -compress Group4 "$work/a4_g4.tif"
  rm -f "$work/page.pbm"
fi

out="$work/out.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_picture_out.tif

echo "== A4 600-dpi Group 4 page (target ratio < 1.5)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/a4_g4.tif" "tiffcp -c none $work/a4_g4.tif $out"
echo "== 100-megapixel RGB, LZW with predictor (target ratio < 1.5)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_lzw.tif" "tiffcp -c none $work/big_lzw.tif $out"
echo "== 100-megapixel RGB, JPEG (target ratio < 4)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_jpeg.tif" "tiffcp -c none $work/big_jpeg.tif $out"
rm -f "$out"

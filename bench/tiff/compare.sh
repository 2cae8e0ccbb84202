#!/usr/bin/env bash
# Times our TIFF decoder beside libtiff (tiffcp -c none of the same file),
# through bench/compare.sh; target ratio < 1.3 for each:
#   a 100-megapixel RGB file, LZW with the predictor
#   the same, deflate
#   a 50-page Group 4 fax file (A4 at 200 dpi)
# Usage: bench/tiff/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/tiff_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target tiff_tool)"; exit 2; }
for t in convert tiffcp; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_tiff}
mkdir -p "$work"

# Inputs made once and kept: a 10000 x 10000 picture (a resized photo; the
# resource policy of Debian's ImageMagick leaves no room for noise at this
# size, and the first step takes several minutes), and fax pages.
if [ ! -f "$work/big_lzw.tif" ] || [ ! -f "$work/big_zip.tif" ]; then
  [ -f "$work/big.tif" ] || convert rose: -resize 10000x10000! -depth 8 -compress none "$work/big.tif"
  tiffcp -c lzw:2 "$work/big.tif" "$work/big_lzw.tif"
  tiffcp -c zip "$work/big.tif" "$work/big_zip.tif"
  rm -f "$work/big.tif"
fi
if [ ! -f "$work/fax50.tif" ]; then
  # An A4 page at 200 dpi: a line drawing thresholded to black and white.
  convert rose: -resize 1728x2292! -edge 1 -negate -threshold 60% -monochrome "$work/page.pbm"
  pages=()
  for i in $(seq 1 50); do pages+=("$work/page.pbm"); done
  convert "${pages[@]}" -compress Group4 "$work/fax50.tif"
  rm -f "$work/page.pbm"
fi

# tiffcp writes its output to memory where it can, so that the disk is not
# what is timed.
out="$work/out.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_tiff_out.tif

echo "== 100-megapixel RGB, LZW with predictor (target ratio < 1.3)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_lzw.tif" "tiffcp -c none $work/big_lzw.tif $out"
echo "== 100-megapixel RGB, deflate (target ratio < 1.3)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_zip.tif" "tiffcp -c none $work/big_zip.tif $out"
echo "== 50-page Group 4 fax file (target ratio < 1.3)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/fax50.tif" "tiffcp -c none $work/fax50.tif $out"
rm -f "$out"

#!/usr/bin/env bash
# Times our BMP decoder beside netpbm's bmptopnm, both writing PPM, through
# bench/compare.sh:
#   a 100-megapixel 24-bit BMP (bmp_tool decode / bmptopnm), target < 1.0
#   a 100-megapixel 8-bit run-length BMP (bmp_tool decode / bmptopnm), target < 1.0
# Usage: bench/raster/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/bmp_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target bmp_tool)"; exit 2; }
for t in convert bmptopnm; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, netpbm)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_raster}
mkdir -p "$work"

# Inputs made once and kept: a photo-like 10000 x 10000 picture, and
# runs and short literals of 8-bit indices in RLE8.
[ -f "$work/big24.bmp" ] || convert rose: -resize 10000x10000! -attenuate 0.4 +noise Gaussian -depth 8 BMP3:"$work/big24.bmp"
[ -f "$work/big8rle.bmp" ] || "$tool" make-rle8 10000 10000 "$work/big8rle.bmp"

echo "== 24-bit BMP to PPM, 10000 x 10000 (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big24.bmp $work/ours24.ppm" "bmptopnm $work/big24.bmp > $work/theirs24.ppm"
echo "== 8-bit RLE BMP to PPM, 10000 x 10000 (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big8rle.bmp $work/ours8.ppm" "bmptopnm $work/big8rle.bmp > $work/theirs8.ppm"
# The same pixels (the headers' spacing differs).
pixels=$((10000 * 10000 * 3))
for kind in 24 8; do
  cmp <(tail -c $pixels "$work/ours$kind.ppm") <(tail -c $pixels "$work/theirs$kind.ppm") && echo "$kind-bit: same pixels"
done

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
command -v bmptopnm >/dev/null || { echo "bmptopnm is not installed (netpbm)"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_raster}
mkdir -p "$work"

# Inputs made once and kept: gradients with grain at 24 bits, and runs and
# short literals of 8-bit indices in RLE8 (ImageMagick's pixel cache
# refuses 100 megapixels under its default limits).
[ -f "$work/big24.bmp" ] || "$tool" make-rgb24 10000 10000 "$work/big24.bmp"
[ -f "$work/big8rle.bmp" ] || "$tool" make-rle8 10000 10000 "$work/big8rle.bmp"

# Both write their PPM to /dev/null while timed, so that the disk does not
# time the runs; one more run of each writes files that must hold the same
# pixels (the headers' spacing differs).
pixels=$((10000 * 10000 * 3))
for kind in 24 8rle; do
  echo "== ${kind/rle/-bit RLE} BMP to PPM, 10000 x 10000 (target ratio < 1.0)"
  "$here/../compare.sh" -n "$runs" "$tool decode $work/big$kind.bmp /dev/null" "bmptopnm $work/big$kind.bmp > /dev/null"
  "$tool" decode "$work/big$kind.bmp" "$work/ours.ppm"
  bmptopnm "$work/big$kind.bmp" > "$work/theirs.ppm" 2>/dev/null
  cmp <(tail -c $pixels "$work/ours.ppm") <(tail -c $pixels "$work/theirs.ppm") && echo "same pixels"
done
rm -f "$work/ours.ppm" "$work/theirs.ppm"

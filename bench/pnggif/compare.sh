#!/usr/bin/env bash
# Times our PNG and GIF decoders and the colour quantizer beside netpbm and
# ImageMagick on the same files, through bench/compare.sh:
#   PNG decode, 24 megapixels (pnggif_tool png-decode / pngtopam), target < 1.2
#   GIF decode, 4000 x 4000 (pnggif_tool gif-decode / giftopnm), target < 1.0
#   256 colours of a 12-megapixel photo (pnggif_tool quantize / convert -colors 256), < 1.0
# Usage: bench/pnggif/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/pnggif_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target pnggif_tool)"; exit 2; }
for t in convert pngtopam giftopnm; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, netpbm)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_pnggif}
mkdir -p "$work"

# Photo-like inputs: a resized picture with grain, made once and kept.
[ -f "$work/photo24.png" ] || convert rose: -resize 6000x4000! -attenuate 0.4 +noise Gaussian -depth 8 "$work/photo24.png"
[ -f "$work/photo12.ppm" ] || convert "$work/photo24.png" -resize 4243x2828! "$work/photo12.ppm"
[ -f "$work/big.gif" ] || convert "$work/photo24.png" -resize 4000x4000! +dither -colors 256 "$work/big.gif"

echo "== PNG decode, 6000 x 4000 RGB (target ratio < 1.2)"
"$here/../compare.sh" -n "$runs" "$tool png-decode $work/photo24.png" "pngtopam $work/photo24.png > /dev/null"
echo "== GIF decode, 4000 x 4000, 256 colours (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool gif-decode $work/big.gif" "giftopnm $work/big.gif > /dev/null"
echo "== 256 colours of a 12-megapixel photo, written as GIF (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool quantize $work/photo12.ppm $work/ours.gif" \
  "convert $work/photo12.ppm -colors 256 $work/theirs.gif"

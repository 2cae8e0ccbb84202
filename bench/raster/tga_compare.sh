#!/usr/bin/env bash
# Times our Targa and Photoshop decoders through bench/compare.sh:
#   an 8000 x 6000 run-length 24-bit Targa (tga_tool decode-tga / tgatoppm), target < 1.0
#   the merged image of an 8000 x 6000 ten-layer PSD (tga_tool decode-psd / convert big.psd[0]), target < 0.5
# Both sides write PPM to /dev/null.
# Usage: bench/raster/tga_compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/tga_tool"
psd="$build/bench/psd_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target tga_tool psd_tool)"; exit 2; }
command -v tgatoppm >/dev/null || { echo "tgatoppm is not installed (netpbm)"; exit 2; }
command -v convert >/dev/null || { echo "convert is not installed (ImageMagick)"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_tga}
mkdir -p "$work"
[ -f "$work/big.tga" ] || "$tool" make-tga 8000 6000 "$work/big.tga"
[ -x "$psd" ] && [ ! -f "$work/big.psd" ] && "$psd" make-psd 8000 6000 10 "$work/big.psd"

echo "== run-length Targa to PPM, 8000 x 6000 (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool decode-tga $work/big.tga /dev/null" "tgatoppm $work/big.tga > /dev/null"
"$tool" decode-tga "$work/big.tga" "$work/ours.ppm"
tgatoppm "$work/big.tga" > "$work/theirs.ppm" 2>/dev/null
pixels=$((8000 * 6000 * 3))
cmp <(tail -c $pixels "$work/ours.ppm") <(tail -c $pixels "$work/theirs.ppm") && echo "same pixels"

rm -f "$work/ours.ppm" "$work/theirs.ppm"
[ -x "$psd" ] || { echo "psd_tool not built: the Photoshop run is skipped"; exit 0; }
echo "== merged image of a ten-layer PSD to PPM, 8000 x 6000 (target ratio < 0.5)"
"$here/../compare.sh" -n "$runs" "$psd decode-psd $work/big.psd /dev/null" \
  "convert -limit memory 4GiB '$work/big.psd[0]' ppm:- > /dev/null"
rm -f "$work/ours.ppm" "$work/theirs.ppm"

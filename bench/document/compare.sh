#!/usr/bin/env bash
# Times ktvtool's PDF writer beside libtiff's (Debian's ImageMagick policy
# forbids writing PDF), through bench/compare.sh:
#   an A4 600-dpi bilevel page: ours (Group 4) against tiffcp -c g4 then
#   tiff2pdf of the same page; target ratio < 1.5
#   a 50-megapixel colour picture as JPEG at quality 75: ours against
#   tiff2pdf -j -q 75; target ratio < 1.2
# Both read the same uncompressed TIFF and write to memory where they can.
# Usage: bench/document/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bin/ktvtool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
for t in convert pnmtotiff tiffcp tiff2pdf /usr/bin/python3; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, netpbm, libtiff-tools)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_document}
mkdir -p "$work"

# Inputs made once and kept: an A4 page of text-like strokes at 600 dpi
# (netpbm keeps it 1-bit), and a resized photo of 8660 x 5774 pixels.
if [ ! -f "$work/page.tif" ]; then
  /usr/bin/python3 "$here/make_page.py" "$work/page.pbm"
  pnmtotiff -none "$work/page.pbm" >"$work/page.tif"
  rm -f "$work/page.pbm"
fi
[ -f "$work/big.tif" ] || convert rose: -resize 8660x5774! -depth 8 -compress none "$work/big.tif"

out=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm

echo "== A4 600-dpi bilevel page to PDF, Group 4 (target ratio < 1.5)"
"$here/../compare.sh" -n "$runs" "$tool image convert $work/page.tif $out/ktv_bench_page.pdf" \
  "tiffcp -c g4 $work/page.tif $out/ktv_bench_page_g4.tif && tiff2pdf -o $out/ktv_bench_ref_page.pdf $out/ktv_bench_page_g4.tif"
echo "== 50-megapixel colour picture to PDF, JPEG quality 75 (target ratio < 1.2)"
"$here/../compare.sh" -n "$runs" \
  "$tool image convert $work/big.tif $out/ktv_bench_big.pdf --param PDF_Compression=ioPDF_JPEG --param JPEG_Quality=75" \
  "tiff2pdf -j -q 75 -o $out/ktv_bench_ref_big.pdf $work/big.tif"
rm -f "$out"/ktv_bench_page.pdf "$out"/ktv_bench_page_g4.tif "$out"/ktv_bench_ref_page.pdf "$out"/ktv_bench_big.pdf \
  "$out"/ktv_bench_ref_big.pdf

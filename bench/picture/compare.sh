#!/usr/bin/env bash
# Times the TIFF picture class beside libtiff (tiffcp -c none of the same
# file), through bench/compare.sh, then the user and system CPU time of one
# run of each (the machine may be shared):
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
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "python3-pil is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_picture}
mkdir -p "$work"

if [ ! -f "$work/big_lzw.tif" ] || [ ! -f "$work/big_jpeg.tif" ]; then
  [ -f "$work/big.tif" ] || convert rose: -resize 10000x10000! -depth 8 -compress none "$work/big.tif"
  tiffcp -c lzw:2 "$work/big.tif" "$work/big_lzw.tif"
  tiffcp -c jpeg -r 16 "$work/big.tif" "$work/big_jpeg.tif"
  rm -f "$work/big.tif"
fi
if [ ! -f "$work/a4_g4.tif" ]; then
  # An A4 page at 600 dpi: lines of word-like black blocks and a figure,
  # written as Group 4 by python3-PIL (through libtiff).
  /usr/bin/python3 - "$work/a4_g4.tif" <<'PY'
import random, sys
from PIL import Image, ImageDraw
random.seed(7)
w, h = 4960, 7016
page = Image.new('1', (w, h), 1)
draw = ImageDraw.Draw(page)
for y in range(400, h - 400, 110):
    x = 400
    while x < w - 400:
        word = random.randint(60, 400)
        for k in range(0, word, 28):
            draw.rectangle([x + k, y + random.randint(0, 10), x + k + random.randint(12, 24), y + 50 + random.randint(0, 20)], fill=0)
        x += word + 40
draw.rectangle([600, 3000, 4300, 4200], outline=0, width=8)
draw.line([600, 3000, 4300, 4200], fill=0, width=6)
page.save(sys.argv[1], compression='group4', dpi=(600, 600))
PY
fi

out="$work/out.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_picture_out.tif

echo "== A4 600-dpi Group 4 page (target ratio < 1.5)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/a4_g4.tif" "tiffcp -c none $work/a4_g4.tif $out"
echo "== 100-megapixel RGB, LZW with predictor (target ratio < 1.5)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_lzw.tif" "tiffcp -c none $work/big_lzw.tif $out"
echo "== 100-megapixel RGB, JPEG (target ratio < 4)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big_jpeg.tif" "tiffcp -c none $work/big_jpeg.tif $out"
echo "== CPU time of one run each (user + system seconds)"
for f in a4_g4 big_lzw big_jpeg; do
  /usr/bin/time -f "ours      $f %U + %S s (%e s wall)" "$tool" decode "$work/$f.tif" >/dev/null
  /usr/bin/time -f "reference $f %U + %S s (%e s wall)" tiffcp -c none "$work/$f.tif" "$out"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$out"

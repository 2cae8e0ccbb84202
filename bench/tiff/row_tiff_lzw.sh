#!/usr/bin/env bash
# The 100-megapixel LZW file with the predictor (300 MB as a bitmap), made
# from a plasma fractal, decoded
# by `ktvtool image info` beside libtiff's `tiffcp -c none` (into memory,
# /dev/shm), whole processes in interleaved pairs (bench/paired.sh, CPU and
# wall limit 1.0, our peak memory at most 1.2 x the bitmap + 40 MB), and
# beside tiff2rgba, which holds the whole picture as we do.
#   bench/tiff/row_tiff_lzw.sh [BUILD_DIR] [RUNS]
# The file is made once in $KTV_BENCH_WORK (default /tmp/ktv_bench_tiff).
. "$(dirname "$0")/../paired.sh" 5 "$@"
for t in convert tiffcp tiff2rgba pnmcat pnmtotiff; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libtiff-tools, netpbm)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_tiff}
mkdir -p "$work"
side=10000
input="$work/plasma_lzw.tif"
# A plasma fractal: photo-like noise that LZW packs to about 72 %, where an
# enlarged small picture packs far better than a photograph does. Debian's
# ImageMagick limits put a 100-megapixel plasma's pixels on disk (over half
# an hour), so four 5000 x 5000 quarters (seeds 1 to 4) are made in memory
# and joined with netpbm, whose pnmtotiff writes libtiff's LZW with the
# predictor, 32 rows a strip.
if [ ! -f "$input" ]; then
  for i in 1 2 3 4; do convert -seed $i -size $((side / 2))x$((side / 2)) plasma:fractal -depth 8 "$work/q$i.ppm"; done
  pnmcat -lr "$work/q1.ppm" "$work/q2.ppm" >"$work/top.ppm"
  pnmcat -lr "$work/q3.ppm" "$work/q4.ppm" >"$work/bottom.ppm"
  pnmcat -tb "$work/top.ppm" "$work/bottom.ppm" | pnmtotiff -lzw -predictor=2 -rowsperstrip=32 >"$input.part" 2>/dev/null &&
    mv "$input.part" "$input"
  rm -f "$work"/q?.ppm "$work/top.ppm" "$work/bottom.ppm"
fi
out="$work/out.tif"
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm/ktv_bench_tiff_lzw.tif
trap 'rm -f "$out"' EXIT
peak=$((side * side * 3 * 12 / 10 / 1024 + 40960))

status=0
echo "== TIFF 100 MP LZW with predictor"
"$here/../paired.sh" "$runs" 1.0 "$tool image info $input" "tiffcp -c none $input $out" "$peak" || status=1
# tiffcp streams its strips (a peak of a few MB); tiff2rgba holds the whole
# picture, as a viewer must (in four bytes a pixel where we keep three; -M 0
# lifts its 256 MB limit, -n writes no alpha).
echo "== TIFF 100 MP LZW with predictor beside tiff2rgba"
"$here/../paired.sh" "$runs" 1.0 "$tool image info $input" "tiff2rgba -M 0 -n -c none $input $out" "$peak" ||
  status=1
exit $status

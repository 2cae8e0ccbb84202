#!/usr/bin/env bash
# A 24-megapixel baseline JPEG decoded into a bitmap, whole processes in
# interleaved pairs (bench/paired.sh, CPU and wall limit 1.3, our peak memory
# at most 1.2 x the bitmap + 40 MB):
#   info     ktvtool image info IN.jpg          beside djpeg -ppm -outfile /dev/null
#   convert  ktvtool image convert IN.jpg O.ppm beside djpeg -ppm -outfile R.ppm,
#            and beside djpeg into a temporary file flushed and moved over R.ppm
# and info beside djpeg -bmp (which holds the whole picture, as we must), and
# checks that the converted file has djpeg's pixels.
#   bench/jpeg/row_jpeg_info.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 9 "$@"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=6000 h=4000
convert -size ${w}x${h} -seed 11 plasma:fractal -depth 8 ppm:- | cjpeg -quality 90 > "$work/in.jpg"
peak=$((w * h * 3 * 12 / 10 / 1024 + 40960))

status=0
echo "== JPEG 24 MP, image info"
"$here/../paired.sh" "$runs" 1.3 "$tool image info $work/in.jpg" "djpeg -ppm -outfile /dev/null $work/in.jpg" \
  "$peak" || status=1
# djpeg -ppm streams its rows through a buffer of a few rows; a viewer holds
# the whole bitmap, fresh memory the system must zero.  djpeg -bmp holds the
# whole picture too (a bottom-up file is written from a full-image buffer):
# the reference doing the same work.
echo "== JPEG 24 MP, image info beside djpeg -bmp"
"$here/../paired.sh" "$runs" 1.3 "$tool image info $work/in.jpg" "djpeg -bmp -outfile /dev/null $work/in.jpg" \
  "$peak" || status=1
echo "== JPEG 24 MP, image convert to PPM"
"$here/../paired.sh" "$runs" 1.3 "$tool image convert $work/in.jpg $work/o.ppm" \
  "djpeg -ppm -outfile $work/r.ppm $work/in.jpg" "$peak" || status=1
# Our save writes a temporary file beside the target, flushes it to the
# disk, renames it over the target and flushes the folder, so that a failed
# save never destroys the file it replaces; djpeg -ppm -outfile only writes.
# The reference doing the same durable replace:
echo "== JPEG 24 MP, image convert to PPM beside djpeg with the same durable replace"
"$here/../paired.sh" "$runs" 1.3 "$tool image convert $work/in.jpg $work/o.ppm" \
  "djpeg -ppm -outfile $work/.r.tmp $work/in.jpg && sync $work/.r.tmp && mv $work/.r.tmp $work/r.ppm && sync $work" \
  "$peak" || status=1
if cmp -s <(convert "$work/o.ppm" -depth 8 rgb:-) <(convert "$work/r.ppm" -depth 8 rgb:-); then
  echo "convert: same pixels as djpeg"
else
  echo "convert: pixels DIFFER from djpeg"
  status=1
fi
exit $status

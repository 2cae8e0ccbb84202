#!/usr/bin/env bash
# PostScript of a noise picture at 4000 x 4000 beside the same at 2000 x 2000:
# `ktvtool image convert` of each PNG to .ps (run-length rows in ASCII85),
# whole processes in interleaved pairs (bench/paired.sh).  The "ratio" is
# the growth for four times the pixels: linear time is 4, the limit 5 (CPU
# and wall).  Noise does not compress, so every row is written at its
# largest.
#   bench/document/row_ps_growth.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 5 "$@"
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_document}
mkdir -p "$work"
for side in 2000 4000; do
  [ -f "$work/noise$side.png" ] ||
    convert -size ${side}x$side xc:gray +noise Random -depth 8 "$work/noise$side.png"
done
status=0
echo "== PostScript of a 16 MP noise picture, growth from 4 MP"
"$here/../paired.sh" "$runs" 5 "$tool image convert $work/noise4000.png $work/large.ps" \
  "$tool image convert $work/noise2000.png $work/small.ps" || status=1
rm -f "$work/large.ps" "$work/small.ps"
exit $status

#!/bin/sh
# Rebuilds the seed corpus: small TIFF files from tiffcp and ImageMagick and
# an EPS file with a TIFF preview (netpbm and epstool).
set -e
cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
convert -size 12x9 gradient:red-blue -depth 8 "$tmp/r.tif"
tiffcp -c lzw:2 "$tmp/r.tif" lzw_predictor.tif
tiffcp -c jpeg -t -w 16 -l 16 "$tmp/r.tif" jpeg_tiled.tif
convert -size 12x9 gradient: -monochrome pbm:"$tmp/bw.pbm"
pnmtotiff "$tmp/bw.pbm" > "$tmp/bw.tif"
tiffcp -c g4 -B "$tmp/bw.tif" g4_big_endian.tif
pnmtops -noturn "$tmp/bw.pbm" > "$tmp/bw.ps"
epstool --add-tiff-preview --device tiffg3 "$tmp/bw.ps" preview.eps
rm -rf "$tmp"

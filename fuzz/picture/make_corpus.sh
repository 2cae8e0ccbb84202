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
# One small file of each further reader (ImageMagick, netpbm and the PSP
# fixture script of the tests).
tmp=$(mktemp -d)
convert -size 12x9 gradient:red-blue "$tmp/r.ppm"
pnmtopng -interlace "$tmp/r.ppm" > adam7.png
convert "$tmp/r.ppm" -colors 8 -transparent red palette_trns.gif
convert "$tmp/r.ppm" -compress RLE rle.tga
convert "$tmp/r.ppm" \( "$tmp/r.ppm" -negate -repage +2+1 \) layers.psd
ppmtopcx -24bit "$tmp/r.ppm" > rgb.pcx
convert "$tmp/r.ppm" -colors 16 "$tmp/r16.ppm" && ppmtopcx -planes=4 "$tmp/r16.ppm" > planes4.pcx
pnmtoplainpnm "$tmp/r.ppm" > plain.ppm
convert "$tmp/r.ppm" -depth 16 raw16.ppm
pnmtosgi -rle "$tmp/r.ppm" > rle.sgi
cp ../../../tests/data/picture/psp5_lz77.psp .
rm -rf "$tmp"
# The small CUT, Autodesk, GED and RLA fixtures of the tests, and the start
# of an ImageMagick PhotoCD pack (its header and 30 rows of the 192 x 128
# image).
tmp=$(mktemp -d)
for f in halo16.cut cell.cel lower.ged matte.rla; do cp ../../../tests/data/picture/small/$f .; done
convert rose: -resize '768x512!' "$tmp/x.pcd"
head -c $((8192 + 30 * 288)) "$tmp/x.pcd" > start.pcd
rm -rf "$tmp"

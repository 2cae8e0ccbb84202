#!/usr/bin/env bash
# Rebuilds the seed corpus: small TIFF files of each compression and layout.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert rose: -resize 24x16! -depth 8 -compress none "$tmp/rgb.tif"
convert rose: -resize 24x16! -monochrome "$tmp/bw.pbm"
pnmtotiff "$tmp/bw.pbm" > "$tmp/bw.tif"
tiffcp -c lzw:2 "$tmp/rgb.tif" "$out/lzw.tif"
tiffcp -c zip -p separate "$tmp/rgb.tif" "$out/zip_planar.tif"
tiffcp -c packbits -t -w 16 -l 16 "$tmp/rgb.tif" "$out/packbits_tiles.tif"
tiffcp -c jpeg -r 16 "$tmp/rgb.tif" "$out/jpeg.tif"
tiffcp -B -8 "$tmp/rgb.tif" "$out/bigtiff_be.tif"
tiffcp -c g3:2d "$tmp/bw.tif" "$out/g3_2d.tif"
tiffcp -c g4 "$tmp/bw.tif" -c g3 "$tmp/bw.tif" "$out/g4_g3_pages.tif"
convert rose: -resize 16x8! -colors 8 -type Palette -compress none "$out/palette.tif"
convert rose: -resize 12x8! -colorspace CMYK -depth 16 -compress lzw "$out/cmyk16.tif"
# Maker notes as cameras lay them out, on the second page.
for style in canon nikon fuji olympus; do
  order=II; [ "$style" = fuji ] && order=MM
  /usr/bin/python3 "$out/../../../tests/formats/image/tiff/make_makernote_tiff.py" "$style" "$order" 2 \
    "$out/makernote_$style.tif"
done

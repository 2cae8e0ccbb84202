#!/usr/bin/env bash
# Rebuilds the seed corpus: small JPEG 2000 files of each kind opj_compress
# makes (colour, grey 16-bit, alpha, signed 12-bit, subsampled, tiles,
# layers and progressions); the images are 24 x 16, hence at most four
# resolution levels.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert rose: -resize 24x16! -depth 8 "$tmp/rgb.ppm"
convert "$tmp/rgb.ppm" -colorspace gray -depth 16 "$tmp/g16.pgm"
convert "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel "$tmp/rgba.png"
/usr/bin/python3 -c "
import struct
open('$tmp/s12.raw', 'wb').write(struct.pack('<384h', *[(i * 37 % 4096) - 2048 for i in range(384)]))"
opj_compress -i "$tmp/rgb.ppm" -o "$out/lossless.jp2" -n 4 >/dev/null
opj_compress -i "$tmp/rgb.ppm" -o "$out/rate20.j2k" -r 20 -n 4 >/dev/null
opj_compress -i "$tmp/rgb.ppm" -o "$out/rlcp_layers.jp2" -p RLCP -r 20,5,1 -n 4 >/dev/null
opj_compress -i "$tmp/rgb.ppm" -o "$out/tiles.j2k" -t 8,8 -n 3 >/dev/null
opj_compress -i "$tmp/rgb.ppm" -o "$out/subsampled.j2k" -s 2,2 -n 3 >/dev/null
opj_compress -i "$tmp/g16.pgm" -o "$out/grey16.j2k" -I -n 4 >/dev/null
opj_compress -i "$tmp/rgba.png" -o "$out/rgba.jp2" -n 4 >/dev/null
opj_compress -i "$tmp/s12.raw" -o "$out/signed12.j2k" -F 24,16,1,12,s -n 4 >/dev/null

#!/usr/bin/env bash
# A 24-megapixel baseline JPEG decoded into a bitmap (`ktvtool image info`)
# beside `djpeg` writing PPM to /dev/null, in interleaved pairs
# (bench/paired.sh, limit 1.3).  The pixels themselves are checked against
# djpeg by the reader's tests and by compare.sh.
#   bench/jpeg/decode_bitmap.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 6000x4000 -seed 11 plasma:fractal -depth 8 ppm:- | cjpeg -quality 90 > "$work/in.jpg"
"$here/../paired.sh" "$runs" 1.3 "$build/bin/ktvtool image info $work/in.jpg" \
  "djpeg -outfile /dev/null $work/in.jpg"

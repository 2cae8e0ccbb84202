#!/usr/bin/env bash
# Times our JPEG 2000 decoder beside OpenJPEG's opj_decompress on an
# 8000 x 6000 JP2 (lossless, one tile, as opj_compress makes it), both
# decoding to a PPM file in memory (/dev/shm), single-threaded; target ratio
# < 1.2. Then checks that both PPM files hold the same pixels.
# Usage: bench/jpeg2000/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/j2k_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target j2k_tool)"; exit 2; }
for t in convert opj_compress opj_decompress; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, libopenjp2-tools)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_jpeg2000}
mkdir -p "$work"
# The input, made once and kept: a resized photo with fine noise on top, so
# that the code blocks are not trivially smooth.
if [ ! -f "$work/big.jp2" ]; then
  convert rose: -resize 8000x6000! -attenuate 0.3 +noise Uniform -depth 8 "$work/big.ppm"
  opj_compress -i "$work/big.ppm" -o "$work/big.jp2" >/dev/null
  rm -f "$work/big.ppm"
fi
out=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm
status=0
result=$("$here/../compare.sh" -n "$runs" "$tool decode $work/big.jp2 $out/ktv_j2k_ours.ppm" \
  "opj_decompress -i $work/big.jp2 -o $out/ktv_j2k_ref.ppm")
echo "$result"
ratio=$(echo "$result" | awk '/^ratio/ { print $2 }')
if awk -v r="$ratio" 'BEGIN { exit !(r < 1.2) }'; then echo "ratio $ratio under 1.2"; else echo "ratio $ratio NOT under 1.2"; status=1; fi
# The pixel bytes only: opj_decompress writes a comment into its header.
pixels=$((8000 * 6000 * 3))
if cmp -s <(tail -c $pixels "$out/ktv_j2k_ours.ppm") <(tail -c $pixels "$out/ktv_j2k_ref.ppm"); then echo "same pixels as opj_decompress"; else echo "pixels DIFFER"; status=1; fi
rm -f "$out/ktv_j2k_ours.ppm" "$out/ktv_j2k_ref.ppm"
exit $status

#!/usr/bin/env bash
# Times our camera RAW reader beside LibRaw's dcraw_emu with the same
# settings (the reader's defaults: linear interpolation, gamma 2.222 with
# toe slope 4.5, sRGB, no turning) on a 6000 x 4000 DNG written by tifffile,
# both writing a PPM file in memory (/dev/shm); target ratio < 1.1. Then
# checks that both PPM files hold the same pixels.
# Usage: bench/cameraraw/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/raw_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target raw_tool)"; exit 2; }
command -v dcraw_emu >/dev/null || { echo "dcraw_emu is not installed (libraw-bin)"; exit 2; }
command -v convert >/dev/null || { echo "convert is not installed (imagemagick)"; exit 2; }
/usr/bin/python3 -c 'import tifffile' 2>/dev/null || { echo "python3-tifffile is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_cameraraw}
mkdir -p "$work"
if [ ! -f "$work/big.dng" ]; then
  convert rose: -resize 160x120! "$work/prev.jpg"
  /usr/bin/python3 "$root/tests/formats/image/cameraraw/make_dng.py" "$work/big.dng" "$work/prev.jpg" 160 120 6000 4000
fi
out=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm
status=0
result=$("$here/../compare.sh" -n "$runs" "$tool decode $work/big.dng $out/ktv_raw_ours.ppm" \
  "dcraw_emu -q 0 -g 2.222 4.5 -o 1 -t 0 -Z $out/ktv_raw_ref.ppm $work/big.dng")
echo "$result"
ratio=$(echo "$result" | awk '/^ratio/ { print $2 }')
if awk -v r="$ratio" 'BEGIN { exit !(r < 1.1) }'; then echo "ratio $ratio under 1.1"; else echo "ratio $ratio NOT under 1.1"; status=1; fi
pixels=$((6000 * 4000 * 3))
if cmp -s <(tail -c $pixels "$out/ktv_raw_ours.ppm") <(tail -c $pixels "$out/ktv_raw_ref.ppm"); then
  echo "same pixels as dcraw_emu"
else
  echo "pixels DIFFER"
  status=1
fi
rm -f "$out/ktv_raw_ours.ppm" "$out/ktv_raw_ref.ppm"
exit $status

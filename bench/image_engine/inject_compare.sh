#!/usr/bin/env bash
# Times the EXIF injection into a 200 MB JPEG (the Make field set, the file
# rewritten through a new file and a rename) beside exiftool making the same
# change with -overwrite_original, through bench/compare.sh; target ratio
# under 0.5.
# Usage: bench/image_engine/inject_compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/inject_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target inject_tool)"; exit 2; }
for t in cjpeg exiftool; do
  command -v $t >/dev/null || { echo "$t is not installed (libjpeg-turbo-progs, libimage-exiftool-perl)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_inject}
mkdir -p "$work"
# Noise at quality 100 hardly compresses: 10100 x 10100 pixels give about 200 MB.
if [ ! -f "$work/big.jpg" ]; then
  { printf 'P6\n10100 10100\n255\n'; head -c $((10100 * 10100 * 3)) /dev/urandom; } | cjpeg -quality 100 > "$work/big.jpg"
fi
cp "$work/big.jpg" "$work/ours.jpg"
cp "$work/big.jpg" "$work/theirs.jpg"
ls -l "$work/big.jpg"
"$here/../compare.sh" -n "$runs" "$tool $work/ours.jpg ACME" "exiftool -q -overwrite_original -Make=ACME $work/theirs.jpg"

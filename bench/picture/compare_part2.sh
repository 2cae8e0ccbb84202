#!/usr/bin/env bash
# Times the SGI and PCX picture classes beside netpbm, through
# bench/compare.sh:
#   an 8000x6000 run-length SGI beside sgitopnm (target ratio < 1.0)
#   an 8000x6000 24-bit PCX beside pcxtoppm (target ratio < 1.0)
# Usage: bench/picture/compare_part2.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/picture_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target picture_tool)"; exit 2; }
for t in convert pnmtosgi sgitopnm ppmtopcx pcxtoppm; do
  command -v $t >/dev/null || { echo "$t is not installed (imagemagick, netpbm)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_picture}
mkdir -p "$work"

if [ ! -f "$work/big.sgi" ] || [ ! -f "$work/big.pcx" ]; then
  convert rose: -resize 8000x6000! -depth 8 "$work/big.ppm"
  pnmtosgi -rle "$work/big.ppm" > "$work/big.sgi"
  ppmtopcx -24bit "$work/big.ppm" > "$work/big.pcx"
  rm -f "$work/big.ppm"
fi

echo "== 8000x6000 run-length SGI (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big.sgi" "sgitopnm $work/big.sgi"
echo "== 8000x6000 24-bit PCX (target ratio < 1.0)"
"$here/../compare.sh" -n "$runs" "$tool decode $work/big.pcx" "pcxtoppm $work/big.pcx"

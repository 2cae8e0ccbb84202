#!/usr/bin/env bash
# Times jpeg_bench beside djpeg, cjpeg and jpegtran on a 24-megapixel JPEG
# and checks the ratios: decode and encode under 1.15, rotation under 1.2.
#   bench/jpeg/compare.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/bench/jpeg_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 6000x4000 -seed 11 plasma:fractal -depth 8 "$work/in.ppm"
cjpeg -quality 90 "$work/in.ppm" > "$work/in.jpg"

status=0
check() {  # name limit ours reference
  local out ratio
  out=$("$here/../compare.sh" -n "$runs" "$3" "$4")
  echo "$out"
  ratio=$(echo "$out" | awk '/^ratio/ { print $2 }')
  if awk -v r="$ratio" -v l="$2" 'BEGIN { exit !(r < l) }'; then
    echo "$1: ratio $ratio under $2"
  else
    echo "$1: ratio $ratio NOT under $2"
    status=1
  fi
  echo
}

check decode 1.15 "$tool decode $work/in.jpg $work/o.ppm" "djpeg -ppm -outfile $work/r.ppm $work/in.jpg"
check encode 1.15 "$tool encode $work/in.ppm $work/o.jpg 75" "cjpeg -quality 75 -outfile $work/r.jpg $work/in.ppm"
check rotate 1.2 "$tool rotate $work/in.jpg $work/t.jpg" "jpegtran -rotate 90 -trim -outfile $work/u.jpg $work/in.jpg"
# The codec alone, in memory, beside the same work done on libjpeg directly
# (the file jobs above also count loading the picture into a bitmap).
"$tool" --benchmark_filter='Encode|Decode' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); t[$1] = $3 }
    END {
      printf "in memory: decode %.2f, encode %.2f (ours / libjpeg directly)\n",
        t["BM_Decode"] / t["BM_DecodeLibjpegDirect"], t["BM_Encode"] / t["BM_EncodeLibjpegDirect"]
    }'
exit $status

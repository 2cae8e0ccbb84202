#!/usr/bin/env bash
# Times jpeg_file_job beside djpeg, cjpeg and jpegtran on a 24-megapixel
# picture and checks the ratios: decode and encode under 1.15, rotation under
# 1.2.  Each job is a whole program run, start-up and file reading and writing
# included, single-threaded like the reference:
#   decode  JPEG file -> bitmap -> PPM file    beside djpeg -ppm
#   encode  PPM rows, read a block at a time into one reused buffer and
#           handed one by one to the encoder, -> JPEG file (no whole-picture
#           bitmap)                            beside cjpeg -quality 75
#   rotate  lossless 90 degrees, file to file  beside jpegtran -rotate 90 -trim
# Then checks that each output has the reference's pixels, and prints the
# codec alone in memory beside the same work on libjpeg directly (jpeg_bench).
#   bench/jpeg/compare.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/bench/jpeg_file_job"
bench="$build/bench/jpeg_bench"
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
same_pixels() {  # name ours reference (PPM files)
  if cmp -s "$2" "$3"; then
    echo "$1: same pixels as the reference"
  else
    echo "$1: pixels DIFFER from the reference"
    status=1
  fi
}
same_pixels decode "$work/o.ppm" "$work/r.ppm"
djpeg -ppm -outfile "$work/o2.ppm" "$work/o.jpg"
djpeg -ppm -outfile "$work/r2.ppm" "$work/r.jpg"
same_pixels encode "$work/o2.ppm" "$work/r2.ppm"
djpeg -ppm -outfile "$work/t2.ppm" "$work/t.jpg"
djpeg -ppm -outfile "$work/u2.ppm" "$work/u.jpg"
same_pixels rotate "$work/t2.ppm" "$work/u2.ppm"
echo

# The codec alone, in memory (a 3000 x 2000 bitmap), beside the same work
# done on libjpeg directly.
"$bench" --benchmark_filter='Encode|Decode' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); t[$1] = $3 }
    END {
      printf "in memory: decode %.2f, encode %.2f (ours / libjpeg directly)\n",
        t["BM_Decode"] / t["BM_DecodeLibjpegDirect"], t["BM_Encode"] / t["BM_EncodeLibjpegDirect"]
    }'
exit $status

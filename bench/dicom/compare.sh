#!/usr/bin/env bash
# Times our DICOM frame decoder beside dcmtk:
#  1. frame 500 of a 1,000-frame 512 x 512 16-bit native file, against
#     dcm2pnm +F 501 (target ratio < 1.0);
#  2. a 2048 x 2048 16-bit lossless JPEG (SV1) frame, against dcmdjpeg
#     (target ratio < 2);
#  3. the same frame run-length coded, and its 12-bit twin as an
#     extended-process (12-bit DCT) JPEG, against dcmj2pnm (target ratio
#     <= 1.3).
# Both sides write their result (PGM, or a native DICOM file) into /dev/shm.
# Usage: bench/dicom/compare.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-5}
tool="$build/bench/dicom_tool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target dicom_tool)"; exit 2; }
for t in dcm2pnm dcmdjpeg dcmj2pnm; do
  command -v $t >/dev/null || { echo "$t is not installed (dcmtk)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_dicom}
"$here/inputs.sh" "$work"
out=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && out=/dev/shm
"$here/../compare.sh" -n "$runs" "$tool $work/frames.dcm 500 $out/ktv_dcm_ours.pgm" \
  "dcm2pnm +F 501 $work/frames.dcm $out/ktv_dcm_ref.pgm"
"$here/../compare.sh" -n "$runs" "$tool $work/lossless.dcm 0 $out/ktv_dcm_ours2.pgm" \
  "dcmdjpeg $work/lossless.dcm $out/ktv_dcm_ref2.dcm"
"$here/../compare.sh" -n "$runs" "$tool $work/rle.dcm 0 $out/ktv_dcm_ours3.pgm" \
  "dcmj2pnm $work/rle.dcm $out/ktv_dcm_ref3.pgm"
"$here/../compare.sh" -n "$runs" "$tool $work/jpeg12.dcm 0 $out/ktv_dcm_ours4.pgm" \
  "dcmj2pnm $work/jpeg12.dcm $out/ktv_dcm_ref4.pgm"
rm -f "$out"/ktv_dcm_*

#!/usr/bin/env bash
# A 2048 x 2048 DICOM frame decoded and written as a PGM by `dicom_tool`
# beside dcmtk's `dcmj2pnm`, whole processes in interleaved pairs
# (bench/paired.sh, CPU and wall limit 1.3): run-length coded at 16 bits,
# and as a 12-bit extended-process (DCT) JPEG.  Then checks the pixels: the
# run-length frame equals the native one, the JPEG frame is within 8 levels
# of dcmtk's decompressed file (`dcmdjpeg`), both read back by dicom_tool.
#   bench/dicom/row_dicom_decode.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 11 "$@"
dicom="$build/bench/dicom_tool"
[ -x "$dicom" ] || { echo "build $dicom first (cmake --build $build --target dicom_tool)"; exit 2; }
for t in dcmj2pnm dcmdjpeg; do
  command -v $t >/dev/null || { echo "$t is not installed (dcmtk)"; exit 2; }
done
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_dicom}
"$here/inputs.sh" "$work"
out=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT

status=0
echo "== DICOM RLE 16-bit 2048 x 2048"
"$here/../paired.sh" "$runs" 1.3 "$dicom $work/rle.dcm 0 $out/ours_rle.pgm" \
  "dcmj2pnm $work/rle.dcm $out/ref_rle.pgm" || status=1
echo "== DICOM JPEG 12-bit DCT 2048 x 2048"
"$here/../paired.sh" "$runs" 1.3 "$dicom $work/jpeg12.dcm 0 $out/ours_j12.pgm" \
  "dcmj2pnm $work/jpeg12.dcm $out/ref_j12.pgm" || status=1

"$dicom" "$work/single.dcm" 0 "$out/native.pgm"
dcmdjpeg "$work/jpeg12.dcm" "$out/j12_native.dcm"
"$dicom" "$out/j12_native.dcm" 0 "$out/ref_j12_16.pgm"
if cmp -s "$out/ours_rle.pgm" "$out/native.pgm"; then
  echo "RLE: same samples as the native frame"
else
  echo "RLE: samples DIFFER from the native frame"
  status=1
fi
if /usr/bin/python3 - "$out/ours_j12.pgm" "$out/ref_j12_16.pgm" <<'PY'; then
import sys, numpy as np
def samples(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maxval
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    body = data[at + 1:]
    return fields, np.frombuffer(body, ">u2").astype(np.int32)
(fa, a), (fb, b) = samples(sys.argv[1]), samples(sys.argv[2])
worst = int(np.abs(a - b).max()) if fa == fb and a.size == b.size else None
print("JPEG 12-bit: largest difference from dcmdjpeg's samples:", worst)
sys.exit(0 if worst is not None and worst <= 8 else 1)
PY
  :
else
  status=1
fi
exit $status

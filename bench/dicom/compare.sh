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
for t in dcm2pnm dcmdjpeg dcmcjpeg dcmcrle dcmj2pnm; do
  command -v $t >/dev/null || { echo "$t is not installed (dcmtk)"; exit 2; }
done
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "python3-pydicom is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_dicom}
mkdir -p "$work"
if [ ! -f "$work/frames.dcm" ] || [ ! -f "$work/lossless.dcm" ] || [ ! -f "$work/jpeg12.dcm" ]; then
  /usr/bin/python3 - "$work" <<'PY'
import sys, numpy as np, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
def make(rows, cols, frames, data, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.WindowCenter, ds.WindowWidth = "32768", "65536"
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = data
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
rng = np.random.default_rng(1)
frame = (np.add.outer(np.arange(512), np.arange(512)) * 64 % 65536).astype("<u2")
make(512, 512, 1000, np.tile(frame, (1000, 1, 1)).tobytes(), sys.argv[1] + "/frames.dcm")
big = (np.add.outer(np.arange(2048), np.arange(2048)) * 16 + rng.integers(0, 64, (2048, 2048))).astype("<u2")
make(2048, 2048, 1, big.tobytes(), sys.argv[1] + "/single.dcm")
ds = pydicom.dcmread(sys.argv[1] + "/single.dcm")
ds.BitsStored, ds.HighBit = 12, 11
ds.PixelData = (big >> 4).astype("<u2").tobytes()
ds.save_as(sys.argv[1] + "/single12.dcm", write_like_original=False)
PY
  dcmcjpeg +e1 "$work/single.dcm" "$work/lossless.dcm"
  dcmcrle "$work/single.dcm" "$work/rle.dcm"
  dcmcjpeg +ee "$work/single12.dcm" "$work/jpeg12.dcm"
fi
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

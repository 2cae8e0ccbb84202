#!/usr/bin/env bash
# Makes the inputs of the DICOM benchmarks in WORK, once (pydicom, dcmcjpeg,
# dcmcrle): frames.dcm (1,000 frames of 512 x 512, 16 bits), single.dcm
# (2048 x 2048, 16 bits) and its lossless JPEG (lossless.dcm) and run-length
# (rle.dcm) twins, and jpeg12.dcm, a 12-bit extended-process JPEG of the same
# frame at 12 bits.
#   bench/dicom/inputs.sh WORK
set -euo pipefail
work=$1
for t in dcmcjpeg dcmcrle; do
  command -v $t >/dev/null || { echo "$t is not installed (dcmtk)"; exit 2; }
done
mkdir -p "$work"
[ -f "$work/frames.dcm" ] && [ -f "$work/lossless.dcm" ] && [ -f "$work/rle.dcm" ] && [ -f "$work/jpeg12.dcm" ] && exit 0
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "python3-pydicom is not installed"; exit 2; }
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

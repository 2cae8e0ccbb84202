#!/bin/sh
# Rebuilds the seed corpora from the reader test's fixtures (pydicom, dcmtk,
# gdcm). Run from this folder.
set -e
tmp=$(mktemp -d)
/usr/bin/python3 ../../tests/formats/image/dicom/make_fixtures.py "$tmp" >/dev/null
for f in bits packed12 float32 ybr422 segpalette rgb_planar ybrfull rgb_dcmcrle rgb_sv1 single16_p7 \
         mono8_eb mono8_il signed16 mono8_jpeg single16_j2k palette8 mono16_eb mono16_rle_pydicom; do
  [ -f "$tmp/$f.dcm" ] && cp "$tmp/$f.dcm" corpus_reader/
done
# Codec seeds: mode byte, width - 1, height - 1, then the first fragment.
/usr/bin/python3 - "$tmp" <<'PY'
import sys, pydicom
from pydicom.encaps import generate_pixel_data_frame
d = sys.argv[1]
for name, mode in (("mono8_sv1", 0), ("rgb_sv1", 1), ("single16_sv1", 2), ("single16_p7", 2), ("mono8_dcmcrle", 4)):
    try:
        ds = pydicom.dcmread("%s/%s.dcm" % (d, name))
    except FileNotFoundError:
        continue
    frame = next(generate_pixel_data_frame(ds.PixelData, int(getattr(ds, "NumberOfFrames", 1))))
    if mode == 4:
        frame = frame[64:]
    head = bytes([mode, ds.Columns - 1, ds.Rows - 1])
    open("corpus_codecs/%s.bin" % name, "wb").write(head + frame)
PY
rm -rf "$tmp"

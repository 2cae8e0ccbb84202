#!/usr/bin/python3
"""Writes OUT.dcm: a JPEG baseline DICOM file of Photometric RGB whose one
frame (JPEG IN, stored as RGB by cjpeg -rgb) carries an Adobe marker cut to
10 bytes and component ids 0, 1, 2, so that a JPEG decoder left to itself
takes the samples as YCbCr.

usage: make_rgb_jpeg_frame.py IN.jpg OUT.dcm
"""
import sys

from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import generate_uid

d = bytearray(open(sys.argv[1], "rb").read())
a = d.find(b"\xff\xee")
assert a > 0 and d[a + 4:a + 9] == b"Adobe"
length = d[a + 2] << 8 | d[a + 3]
d[a:a + 2 + length] = b"\xff\xee\x00\x0c" + d[a + 4:a + 14]
for marker, first, step in ((b"\xff\xc0", 10, 3), (b"\xff\xda", 5, 2)):
    at = d.find(marker)
    for n in range(3):
        d[at + first + step * n] = n

meta = FileMetaDataset()
meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.50"
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
ds = FileDataset(sys.argv[2], {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
at = d.find(b"\xff\xc0")
ds.Rows = d[at + 5] << 8 | d[at + 6]
ds.Columns = d[at + 7] << 8 | d[at + 8]
ds.SamplesPerPixel = 3
ds.PhotometricInterpretation = "RGB"
ds.PlanarConfiguration = 0
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = encapsulate([bytes(d)])
ds["PixelData"].VR = "OB"
ds["PixelData"].is_undefined_length = True
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[2], write_like_original=False)

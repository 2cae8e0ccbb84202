#!/usr/bin/python3
"""DICOM fixtures for the reader test, made with pydicom (+ numpy), and, when
the tools are there, their dcmtk and gdcm conversions.

usage: make_fixtures.py OUTDIR
Writes OUTDIR/manifest.txt, one line per fixture:
  FILE FRAME RANGE KIND TOLERANCE EXPECTED
RANGE is "set" or "adjust" (the reader's range mode); KIND is g8, g16, rgb8,
f32 or bit; EXPECTED names a raw file of the pixels the reader should give
(g16 little-endian u16, f32 little-endian float, rgb8 red-green-blue, bit one
byte per pixel). Lines starting "skip" name conversions whose tool is absent.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian, RLELossless

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []
rng = np.random.default_rng(61)


def base(rows, cols, spp, pi, bits, stored, signed, frames=1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = pydicom.uid.generate_uid()
    ds = FileDataset("x", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Test^Dicom"
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = pi
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if frames > 1:
        ds.NumberOfFrames = frames
    if spp == 3:
        ds.PlanarConfiguration = 0
    return ds


def save(ds, name, syntax=ExplicitVRLittleEndian):
    ds.file_meta.TransferSyntaxUID = syntax
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    path = os.path.join(OUT, name)
    ds.save_as(path, write_like_original=False)
    return path


def expect(name, frame, mode, kind, tol, array):
    exp = name + ".%d.%s.raw" % (frame, mode)
    a = np.asarray(array)
    if kind == "g16":
        a = a.astype("<u2")
    elif kind == "f32":
        a = a.astype("<f4")
    else:
        a = a.astype("u1")
    a.tofile(os.path.join(OUT, exp))
    manifest.append("%s %d %s %s %s %s" % (name, frame, mode, kind, tol, exp))


def raw_set(arr, stored, signed):
    """The samples the reader keeps in its set-range mode (slope 1)."""
    a = arr.astype(np.int64)
    if signed:
        a = a + (1 << (stored - 1))
    return a


def window(arr, centre, width, slope, intercept, top):
    lo = np.trunc(centre - 0.5 - (width - 1) / 2)
    hi = np.trunc((width - 1) / 2 + centre - 0.5)
    y = np.clip(arr.astype(np.float64) * slope + intercept, lo, hi)
    return np.trunc((y - lo) / (hi - lo) * top)


# 8-bit grey, three transfer syntaxes.
img8 = rng.integers(0, 256, (37, 41), dtype=np.uint8)
ds = base(37, 41, 1, "MONOCHROME2", 8, 8, False)
ds.PixelData = img8.tobytes() + b"\0"
for syntax, tag in ((ExplicitVRLittleEndian, "el"), (ImplicitVRLittleEndian, "il"), (ExplicitVRBigEndian, "eb")):
    name = "mono8_%s.dcm" % tag
    save(ds, name, syntax)
    expect(name, 0, "set", "g8", 0, pydicom.dcmread(os.path.join(OUT, name)).pixel_array)

# 16-bit grey, multi-frame MONOCHROME1 with a VOI LUT sequence, three syntaxes.
frames16 = rng.integers(0, 4096, (3, 30, 20), dtype=np.uint16)
ds = base(30, 20, 1, "MONOCHROME1", 16, 12, False, frames=3)
voi = Dataset()
voi.WindowCenter = "1000"
voi.WindowWidth = "1500"
ds.VOILUTSequence = Sequence([voi])
ds.PixelData = frames16.tobytes()
for syntax, tag in ((ExplicitVRLittleEndian, "el"), (ImplicitVRLittleEndian, "il"), (ExplicitVRBigEndian, "eb")):
    name = "mono16_%s.dcm" % tag
    ds.PixelData = (frames16.byteswap() if syntax == ExplicitVRBigEndian else frames16).tobytes()
    save(ds, name, syntax)
    arr = pydicom.dcmread(os.path.join(OUT, name)).pixel_array
    for f in (0, 2):
        expect(name, f, "set", "g16", 0, 4095 - arr[f])
    expect(name, 1, "adjust", "g16", 1, 65535 - window(arr[1], 1000, 1500, 1, 0, 65535))

# Signed 16-bit with rescale and a window.
s16 = rng.integers(-2000, 2000, (25, 31), dtype=np.int16)
ds = base(25, 31, 1, "MONOCHROME2", 16, 16, True)
ds.RescaleIntercept = "-1024"
ds.RescaleSlope = "1"
ds.WindowCenter = "40"
ds.WindowWidth = "400"
ds.PixelData = s16.tobytes()
save(ds, "signed16.dcm")
arr = pydicom.dcmread(os.path.join(OUT, "signed16.dcm")).pixel_array
expect("signed16.dcm", 0, "set", "g16", 0, raw_set(arr, 16, True))
expect("signed16.dcm", 0, "adjust", "g16", 1, window(arr, 40, 400, 1, -1024, 65535))

# Palette colour, 8-bit indices, 16-bit entries.
idx = rng.integers(0, 256, (19, 23), dtype=np.uint8)
ds = base(19, 23, 1, "PALETTE COLOR", 8, 8, False)
lut = [np.arange(256, dtype=np.uint16) * 257, (255 - np.arange(256, dtype=np.uint16)) * 257,
       ((np.arange(256) * 7) % 256).astype(np.uint16) * 257]
for i, d in enumerate(lut):
    setattr(ds, ["Red", "Green", "Blue"][i] + "PaletteColorLookupTableDescriptor", [256, 0, 16])
    setattr(ds, ["Red", "Green", "Blue"][i] + "PaletteColorLookupTableData", d.astype("<u2").tobytes())
ds.PixelData = idx.tobytes() + b"\0"
save(ds, "palette8.dcm")
d = pydicom.dcmread(os.path.join(OUT, "palette8.dcm"))
expect("palette8.dcm", 0, "set", "rgb8", 0, apply_color_lut(d.pixel_array, d) // 257)

# Segmented palette: linear ramps from the first mapped value 10.
ds = base(19, 23, 1, "PALETTE COLOR", 8, 8, False)
idx2 = rng.integers(0, 256, (19, 23), dtype=np.uint8)
ds.PixelData = idx2.tobytes() + b"\0"
segs = {"Red": [0, 1, 0, 1, 245, 65535], "Green": [0, 1, 65535, 1, 245, 0],
        "Blue": [0, 2, 1000, 2000, 1, 100, 30000, 0, 144, *([5000] * 144)]}
for colour, words in segs.items():
    setattr(ds, colour + "PaletteColorLookupTableDescriptor", [246, 10, 16])
    ds.add_new(getattr(pydicom.datadict, "tag_for_keyword")("Segmented%sPaletteColorLookupTableData" % colour),
               "OW", np.array(words, dtype="<u2").tobytes())
save(ds, "segpalette.dcm")
d = pydicom.dcmread(os.path.join(OUT, "segpalette.dcm"))
expect("segpalette.dcm", 0, "set", "rgb8", 0, apply_color_lut(d.pixel_array, d) // 257)

# 12-bit packed samples (pydicom has no decoder for them; unpacked here).
vals = rng.integers(0, 4096, (15, 18), dtype=np.uint16).ravel()
packed = bytearray()
for i in range(0, len(vals), 2):
    a, b = int(vals[i]), int(vals[i + 1])
    packed += bytes([a & 255, (a >> 8) | ((b & 15) << 4), b >> 4])
ds = base(15, 18, 1, "MONOCHROME2", 12, 12, False)
ds.PixelData = bytes(packed)
save(ds, "packed12.dcm")
expect("packed12.dcm", 0, "set", "g16", 0, vals.reshape(15, 18))

# YBR_FULL_422 and YBR_FULL, and RGB in both planar configurations.
rgb = rng.integers(0, 256, (16, 22, 3), dtype=np.uint8)
ybr = convert_color_space(rgb, "RGB", "YBR_FULL")
ds = base(16, 22, 3, "YBR_FULL_422", 8, 8, False)
sub = bytearray()
for y in range(16):
    for x in range(0, 22, 2):
        p, q = ybr[y, x], ybr[y, x + 1]
        sub += bytes([p[0], q[0], p[1], p[2]])
ds.PixelData = bytes(sub)
save(ds, "ybr422.dcm")
d = pydicom.dcmread(os.path.join(OUT, "ybr422.dcm"))
expect("ybr422.dcm", 0, "set", "rgb8", 2, convert_color_space(d.pixel_array, "YBR_FULL", "RGB"))
ds = base(16, 22, 3, "YBR_FULL", 8, 8, False)
ds.PixelData = ybr.tobytes()
save(ds, "ybrfull.dcm")
d = pydicom.dcmread(os.path.join(OUT, "ybrfull.dcm"))
expect("ybrfull.dcm", 0, "set", "rgb8", 2, convert_color_space(d.pixel_array, "YBR_FULL", "RGB"))
ds = base(16, 22, 3, "RGB", 8, 8, False)
ds.PixelData = rgb.tobytes()
save(ds, "rgb.dcm")
expect("rgb.dcm", 0, "set", "rgb8", 0, pydicom.dcmread(os.path.join(OUT, "rgb.dcm")).pixel_array)
ds.PlanarConfiguration = 1
ds.PixelData = np.moveaxis(rgb, 2, 0).tobytes()
save(ds, "rgb_planar.dcm")
expect("rgb_planar.dcm", 0, "set", "rgb8", 0, pydicom.dcmread(os.path.join(OUT, "rgb_planar.dcm")).pixel_array)

# Float samples.
fl = rng.uniform(-5, 20, (12, 14)).astype(np.float32)
ds = base(12, 14, 1, "MONOCHROME2", 32, 32, False)
ds.FloatPixelData = fl.tobytes()
save(ds, "float32.dcm")
a = pydicom.dcmread(os.path.join(OUT, "float32.dcm")).pixel_array.astype(np.float64)
expect("float32.dcm", 0, "set", "f32", "0.00001", (a - a.min()) / (a.max() - a.min()))

# One bit per pixel, a width that is not a multiple of eight, two frames.
bits = rng.integers(0, 2, (2, 9, 13), dtype=np.uint8)
ds = base(9, 13, 1, "MONOCHROME2", 1, 1, False, frames=2)
ds.PixelData = pydicom.pixel_data_handlers.numpy_handler.pack_bits(bits.ravel())
save(ds, "bits.dcm")
arr = pydicom.dcmread(os.path.join(OUT, "bits.dcm")).pixel_array
expect("bits.dcm", 1, "set", "bit", 0, arr[1])

# RLE written by pydicom.
ds = pydicom.dcmread(os.path.join(OUT, "mono16_el.dcm"))
ds.compress(RLELossless)
save(ds, "mono16_rle_pydicom.dcm", RLELossless)
arr = pydicom.dcmread(os.path.join(OUT, "mono16_rle_pydicom.dcm")).pixel_array
expect("mono16_rle_pydicom.dcm", 1, "set", "g16", 0, 4095 - arr[1])


# Conversions by dcmtk and gdcm: decoded like their lossless source.
def convert(tool, args, src, name, frame, kind, expected, tol=0):
    if not shutil.which(tool):
        manifest.append("skip %s %s absent" % (name, tool))
        return
    dst = os.path.join(OUT, name)
    subprocess.run([tool, *args, os.path.join(OUT, src), dst], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    expect(name, frame, "set", kind, tol, expected)


# A lossy conversion, checked against dcmdjpeg's decode of the same file.
def lossy(args, src, name, kind, tol):
    if not (shutil.which("dcmcjpeg") and shutil.which("dcmdjpeg")):
        manifest.append("skip %s dcmcjpeg absent" % name)
        return
    dst, dec = os.path.join(OUT, name), os.path.join(OUT, name + ".dec")
    subprocess.run(["dcmcjpeg", *args, os.path.join(OUT, src), dst], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["dcmdjpeg", "+cn", dst, dec], check=True, stdout=subprocess.DEVNULL)
    expect(name, 0, "set", kind, tol, pydicom.dcmread(dec).pixel_array)


s8 = pydicom.dcmread(os.path.join(OUT, "mono8_el.dcm")).pixel_array
m16 = pydicom.dcmread(os.path.join(OUT, "mono16_el.dcm")).pixel_array
ds = base(30, 20, 1, "MONOCHROME2", 16, 16, False)
single16 = rng.integers(0, 65536, (30, 20), dtype=np.uint16)
ds.PixelData = single16.tobytes()
save(ds, "single16.dcm")
convert("dcmcrle", [], "mono16_el.dcm", "mono16_dcmcrle.dcm", 2, "g16", 4095 - m16[2])
convert("dcmcrle", [], "rgb.dcm", "rgb_dcmcrle.dcm", 0, "rgb8", rgb)
convert("dcmcrle", [], "mono8_el.dcm", "mono8_dcmcrle.dcm", 0, "g8", s8)
convert("dcmcjpeg", ["+e1"], "single16.dcm", "single16_sv1.dcm", 0, "g16", single16)
convert("dcmcjpeg", ["+e1"], "mono8_el.dcm", "mono8_sv1.dcm", 0, "g8", s8)
convert("dcmcjpeg", ["+e1"], "rgb.dcm", "rgb_sv1.dcm", 0, "rgb8", rgb)
convert("dcmcjpeg", ["+el", "+sv", "7"], "single16.dcm", "single16_p7.dcm", 0, "g16", single16)
convert("dcmconv", ["+tb"], "mono16_el.dcm", "mono16_tb.dcm", 1, "g16", 4095 - m16[1])
convert("dcmconv", ["+ti"], "mono16_el.dcm", "mono16_ti.dcm", 1, "g16", 4095 - m16[1])
convert("gdcmconv", ["--j2k"], "single16.dcm", "single16_j2k.dcm", 0, "g16", single16)
convert("gdcmconv", ["--j2k"], "mono8_el.dcm", "mono8_j2k.dcm", 0, "g8", s8)
convert("gdcmconv", ["--rle"], "signed16.dcm", "signed16_gdcmrle.dcm", 0, "g16", raw_set(
    pydicom.dcmread(os.path.join(OUT, "signed16.dcm")).pixel_array, 16, True))
convert("gdcmconv", ["--j2k"], "signed16.dcm", "signed16_j2k.dcm", 0, "g16", raw_set(
    pydicom.dcmread(os.path.join(OUT, "signed16.dcm")).pixel_array, 16, True))
# 32-bit unsigned grey (as dose grids hold it), native and run-length coded.
u32 = rng.integers(0, 1 << 31, (14, 17), dtype=np.uint32)
ds = base(14, 17, 1, "MONOCHROME2", 32, 32, False)
ds.PixelData = u32.tobytes()
save(ds, "mono32.dcm")
norm32 = (u32.astype(np.float64) - u32.min()) / (int(u32.max()) - int(u32.min()))
expect("mono32.dcm", 0, "set", "f32", "0.00001", norm32)
convert("dcmcrle", [], "mono32.dcm", "mono32_dcmcrle.dcm", 0, "f32", norm32, "0.00001")
# The deflated data set.
convert("dcmconv", ["+td"], "mono16_el.dcm", "mono16_td.dcm", 1, "g16", 4095 - m16[1])
# 12-bit grey, extended process; RGB stored without the colour transform.
ds = base(30, 20, 1, "MONOCHROME2", 16, 12, False)
smooth12 = (np.add.outer(np.arange(30) * 90, np.arange(20) * 60) + rng.integers(0, 40, (30, 20))).astype(np.uint16)
ds.PixelData = smooth12.tobytes()
save(ds, "mono12.dcm")
# Our sequential decoder uses the integer transform dcmtk's does: the same samples.
lossy(["+ee"], "mono12.dcm", "mono12_jpeg12.dcm", "g16", 0)
lossy(["+eb", "+cr"], "rgb.dcm", "rgb_jpeg_no_transform.dcm", "rgb8", 2)
# The same stream without its Adobe marker (a comment of the same length
# instead) and with component numbers 1, 2, 3: nothing in it says RGB but
# the data set's photometric interpretation.
if os.path.exists(os.path.join(OUT, "rgb_jpeg_no_transform.dcm.dec")):
    raw = bytearray(open(os.path.join(OUT, "rgb_jpeg_no_transform.dcm"), "rb").read())
    start = raw.find(b"\xff\xd8\xff\xee")
    raw[start + 3] = 0xFE
    for marker, first in ((b"\xff\xc0", 10), (b"\xff\xda", 5)):
        at = raw.find(marker, start) + first
        for k in range(3):
            raw[at + k * (3 if marker == b"\xff\xc0" else 2)] = k + 1
    open(os.path.join(OUT, "rgb_jpeg_unmarked.dcm"), "wb").write(bytes(raw))
    expect("rgb_jpeg_unmarked.dcm", 0, "set", "rgb8", 2,
           pydicom.dcmread(os.path.join(OUT, "rgb_jpeg_no_transform.dcm.dec")).pixel_array)
# A JPEG 2000 code stream of unsigned 13-bit samples in a data set that
# calls them signed: the bits are the two's complement values.
if shutil.which("opj_compress"):
    from pydicom.encaps import encapsulate
    from pydicom.uid import JPEG2000Lossless
    vals13 = rng.integers(-3000, 3000, (24, 28)).astype(np.int64)
    pgm = os.path.join(OUT, "stored13.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n28 24\n8191\n" + (vals13 & 0x1FFF).astype(">u2").tobytes())
    subprocess.run(["opj_compress", "-n", "3", "-i", pgm, "-o", os.path.join(OUT, "stored13.j2k")], check=True,
                   stdout=subprocess.DEVNULL)
    ds = base(24, 28, 1, "MONOCHROME2", 16, 13, True)
    ds.PixelData = encapsulate([open(os.path.join(OUT, "stored13.j2k"), "rb").read()])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    save(ds, "j2k_unsigned_stream.dcm", JPEG2000Lossless)
    expect("j2k_unsigned_stream.dcm", 0, "set", "g16", 0, vals13 + 4096)
else:
    manifest.append("skip j2k_unsigned_stream.dcm opj_compress absent")
# Baseline JPEG: lossy, checked against dcmdjpeg's decode of the same file.
if shutil.which("dcmcjpeg") and shutil.which("dcmdjpeg"):
    subprocess.run(["dcmcjpeg", "+eb", os.path.join(OUT, "mono8_el.dcm"), os.path.join(OUT, "mono8_jpeg.dcm")],
                   check=True)
    subprocess.run(["dcmdjpeg", os.path.join(OUT, "mono8_jpeg.dcm"), os.path.join(OUT, "mono8_jpeg_dec.dcm")],
                   check=True)
    expect("mono8_jpeg.dcm", 0, "set", "g8", 1, pydicom.dcmread(os.path.join(OUT, "mono8_jpeg_dec.dcm")).pixel_array)
else:
    manifest.append("skip mono8_jpeg.dcm dcmcjpeg absent")

with open(os.path.join(OUT, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")

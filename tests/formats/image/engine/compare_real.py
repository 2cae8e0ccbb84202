#!/usr/bin/python3
"""Decodes a folder of images with ktvtool beside PIL and ImageMagick (and
DICOM files with dicom_tool beside pydicom) and prints a table per format.

usage: compare_real.py KTVTOOL DICOM_TOOL FOLDER... [--list]
KTVTOOL converts a file to PNG (`image convert IN OUT.png`, BMP files with
BMP_HandleTransparency so that their alpha is read); DICOM_TOOL is
bench/dicom's dicom_tool, which writes the stored samples of a frame.
A file counts as damaged on purpose when its name says so (crash, timeout,
oob, overrun, ossfuzz, negative, zero_, not_enough, broken, truncated).
Agreement: within 2 levels (8 for lossy kinds) on every sample, alpha
included; colour is compared only where the reference is not transparent.
With --list every file gets a line.
"""
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

KINDS = {
    "bmp": "bmp", "dib": "bmp", "ico": "ico", "cur": "ico", "tga": "tga", "pcx": "pcx", "dcx": "pcx",
    "psd": "psd", "jp2": "jpeg2000", "j2k": "jpeg2000", "jpc": "jpeg2000", "j2c": "jpeg2000",
    "jpf": "jpeg2000", "jpx": "jpeg2000", "ppm": "pxm", "pgm": "pxm", "pbm": "pxm", "pnm": "pxm",
    "wbmp": "wbmp", "png": "png", "dcm": "dicom",
}
LOSSY = {"jpeg2000": 8, "dicom": 8}
DICOM_LOSSY = {"1.2.840.10008.1.2.4.50": True, "1.2.840.10008.1.2.4.51": True, "1.2.840.10008.1.2.4.81": True,
               "1.2.840.10008.1.2.4.91": True}


def ref_syntax(path):
    try:
        import pydicom
        return str(pydicom.dcmread(path, stop_before_pixels=True, force=True).file_meta.TransferSyntaxUID)
    except Exception:
        return ""
DAMAGED = ("crash", "timeout", "oob", "overrun", "ossfuzz", "negative", "zero_", "not_enough", "broken",
           "truncated", "_bad", "bad_")
IM = "/usr/bin/convert-im6.q16"


def kind_of(path):
    ext = os.path.splitext(path)[1][1:].lower()
    if ext in KINDS:
        return KINDS[ext]
    if ext == "" or ext.isdigit() or "DICOMDIR" in os.path.basename(path):
        with open(path, "rb") as f:
            head = f.read(132)
        if head[128:132] == b"DICM":
            return "dicom"
    return None


def rgba(im):
    """An 8-bit RGBA array of a PIL image (16-bit grey scaled down)."""
    if im.mode in ("I;16", "I;16B", "I;16L", "I"):
        a = np.asarray(im, dtype=np.int64)
        top = 65535 if a.max() > 255 or im.mode != "I" else 255
        g = (a * 255 // top).clip(0, 255).astype(np.uint8)
        return np.dstack([g, g, g, np.full_like(g, 255)])
    return np.asarray(im.convert("RGBA"))


def pil_ref(path):
    try:
        im = Image.open(path)
        im.load()
        return im
    except Exception:
        return None


def im_ref(path):
    try:
        out = subprocess.run([IM, path + "[0]", "-depth", "8", "png:-"], capture_output=True, timeout=30)
        if out.returncode != 0 or not out.stdout:
            return None
        return rgba(Image.open(io.BytesIO(out.stdout)))
    except Exception:
        return None


def differs(a, b, tol):
    """Largest difference, alpha and the colour of visible pixels."""
    if a is None or b is None or a.shape != b.shape:
        return None
    d = np.abs(a.astype(np.int32) - b.astype(np.int32))
    visible = (b[..., 3] > 0) & (a[..., 3] > 0)
    colour = d[..., :3][visible]
    worst = max(int(d[..., 3].max(initial=0)), int(colour.max(initial=0)))
    return worst


def ours_image(tool, path, work, extra=()):
    out = os.path.join(work, "out.png")
    if os.path.exists(out):
        os.remove(out)
    t = time.monotonic()
    try:
        r = subprocess.run([tool, "image", "convert", path, out, *extra], capture_output=True, timeout=60)
        rc = r.returncode
        err = r.stderr.decode(errors="replace").strip().splitlines()
    except subprocess.TimeoutExpired:
        return None, 60.0, "hang"
    took = time.monotonic() - t
    if rc < 0 or rc > 3 or b"AddressSanitizer" in r.stderr or b"runtime error" in r.stderr:
        return None, took, "crash: " + (err[-1] if err else str(rc))
    if rc != 0 or not os.path.exists(out):
        return None, took, err[-1] if err else "failed"
    return Image.open(out), took, ""


def pick_frame(im, shape):
    """The frame of a multi-size reference that has the given size."""
    if im is None:
        return None
    frames = []
    try:
        if getattr(im, "ico", None) is not None:
            for i in range(len(im.ico.entry)):
                frames.append(im.ico.frame(i))
        else:
            frames.append(im)
    except Exception:
        frames = [im]
    for f in frames:
        a = rgba(f)
        if a.shape[:2] == shape[:2]:
            return a
    return rgba(frames[0])


def dicom_ours(tool, path, work):
    out = os.path.join(work, "out.pnm")
    if os.path.exists(out):
        os.remove(out)
    t = time.monotonic()
    try:
        r = subprocess.run([tool, path, "0", out], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, 60.0, "hang"
    took = time.monotonic() - t
    if r.returncode < 0 or b"AddressSanitizer" in r.stderr or b"runtime error" in r.stderr:
        return None, took, "crash"
    if r.returncode != 0 or not os.path.exists(out):
        return None, took, (r.stderr.decode(errors="replace").strip() or "failed")
    with open(out, "rb") as f:
        data = f.read()
    parts = data.split(None, 4)
    magic, w, h = parts[0], int(parts[1]), int(parts[2])
    body = parts[4]
    if magic == b"Pf":
        a = np.frombuffer(body, dtype="<f4", count=w * h).reshape(h, w)[::-1]
        return a.astype(np.float64), took, ""
    top = int(parts[3])
    ch = 3 if magic == b"P6" else 1
    dt = ">u2" if top > 255 else "u1"
    a = np.frombuffer(body, dtype=dt, count=w * h * ch).reshape(h, w, ch) if ch == 3 else \
        np.frombuffer(body, dtype=dt, count=w * h).reshape(h, w)
    return a.astype(np.int64), took, ""


def dicom_ref(path):
    """pydicom's first frame as the stored values the reader keeps (signed
    samples offset by half the range, YBR converted to RGB), or None."""
    try:
        import pydicom
        from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
        ds = pydicom.dcmread(path, force=True)
        if "PixelData" not in ds and "FloatPixelData" not in ds:
            return None
        a = ds.pixel_array
        frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
        spp = int(getattr(ds, "SamplesPerPixel", 1))
        if frames > 1:
            a = a[0]
        pi = str(getattr(ds, "PhotometricInterpretation", ""))
        if pi == "PALETTE COLOR":
            return apply_color_lut(a, ds) // 257
        if spp == 3 and pi.startswith("YBR"):
            return convert_color_space(a, pi, "RGB").astype(np.int64)
        if spp != 1:
            return a.astype(np.int64)
        a = a.astype(np.int64)
        # The reader's set-range mode: the bits stored (a JPEG 2000 code
        # stream's own precision), MONOCHROME1 inverted, signed samples
        # offset by half the range, then the slope.
        bits = int(ds.BitsStored)
        data = bytes(ds.PixelData) if "PixelData" in ds else b""
        at = data.find(b"\xff\x4f\xff\x51")
        if at >= 0 and len(data) > at + 42:
            bits = (data[at + 42] & 0x7F) + 1
        signed = int(getattr(ds, "PixelRepresentation", 0)) == 1
        slope = float(getattr(ds, "RescaleSlope", 1) or 1)
        if pi == "MONOCHROME1":
            a = (1 << bits) - 1 - a
        if signed:
            a = a + (1 << (bits - 1))
        if signed or slope != 1:
            a = np.trunc(a * slope).astype(np.int64)
        return a
    except Exception:
        return None


def dcmtk_ref(path, work):
    """dcmj2pnm's decode of the first frame where it gives the stored values
    (unsigned MONOCHROME2 grey with slope 1, written at the bits stored) or
    8-bit colour; None otherwise."""
    try:
        import pydicom
        ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
        spp = int(getattr(ds, "SamplesPerPixel", 1))
        pi = str(getattr(ds, "PhotometricInterpretation", ""))
        out = os.path.join(work, "dcmtk.pnm")
        if spp == 3 and int(ds.BitsStored) == 8:
            args = []
        elif spp == 1 and pi == "MONOCHROME2" and int(getattr(ds, "PixelRepresentation", 0)) == 0 and \
                float(getattr(ds, "RescaleSlope", 1) or 1) == 1 and 8 < int(ds.BitsStored) <= 16:
            args = ["+opn", str(int(ds.BitsStored))]
        else:
            return None
        if subprocess.run(["dcmj2pnm", *args, path, out], capture_output=True, timeout=60).returncode != 0:
            return None
        data = open(out, "rb").read()
        if data[:2] in (b"P2", b"P3"):
            f = data.split()
            w, h = int(f[1]), int(f[2])
            ch = 3 if data[:2] == b"P3" else 1
            a = np.array(f[4:4 + w * h * ch], dtype=np.int64)
            return a.reshape(h, w, 3) if ch == 3 else a.reshape(h, w)
        parts = data.split(None, 4)
        w, h = int(parts[1]), int(parts[2])
        return np.frombuffer(parts[4], dtype="u1", count=w * h * 3).reshape(h, w, 3).astype(np.int64)
    except Exception:
        return None


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    tool, dtool, folders = args[0], args[1], args[2:]
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for n in sorted(names):
                p = os.path.join(root, n)
                k = kind_of(p)
                if k:
                    files.append((k, p))
    table = {}
    notes = []
    slowest = (0.0, "")
    with tempfile.TemporaryDirectory() as work:
        for kind, path in files:
            name = os.path.relpath(path, os.path.dirname(os.path.dirname(path)))
            damaged = any(w in os.path.basename(path).lower() for w in DAMAGED)
            tol = LOSSY.get(kind, 2)
            if kind == "dicom":
                ref = dicom_ref(path)
                if ref is None:
                    ref = dcmtk_ref(path, work)
                ours, took, err = dicom_ours(dtool, path, work)
                worst = None
                if ref is not None and ours is not None and ours.dtype == np.float64:
                    span = float(ref.max() - ref.min()) or 1.0
                    ref = (ref - ref.min()) / span
                    worst = 0 if ref.shape == ours.shape and np.abs(ref - ours).max() < 1e-4 else 10 ** 9
                elif ref is not None and ours is not None:
                    if ref.shape == ours.shape:
                        worst = int(np.abs(ref - ours).max(initial=0))
                    elif ours.shape[:2] == ref.shape[:2]:
                        worst = 10 ** 9
                lossy = ref is not None and DICOM_LOSSY.get(ref_syntax(path), False)
                top = max(255, int(ref.max(initial=0))) if ref is not None and ref.dtype != np.float64 else 255
                tol = (LOSSY["dicom"] * (top + 1) // 256) if lossy else 0
                if ref is not None and ref.ndim == 3:
                    tol = max(tol, 2)  # YCbCr to RGB rounds
                refs_agree = True
            else:
                # BMP alpha is read only when asked for.
                extra = ["--param", "BMP_HandleTransparency=true"] if kind == "bmp" else []
                ours_im, took, err = ours_image(tool, path, work, extra)
                ours = rgba(ours_im) if ours_im is not None else None
                p = pil_ref(path)
                pa = pick_frame(p, ours.shape if ours is not None else (0, 0)) if p is not None else None
                ia = im_ref(path)
                ref = pa if pa is not None else ia
                refs_agree = pa is None or ia is None or differs(pa, ia, tol) is not None and \
                    differs(pa, ia, tol) <= tol
                worst = differs(ours, ref, tol) if ours is not None and ref is not None else None
                if ours is not None and ref is not None and worst is None:
                    worst = 10 ** 9
                # Where PIL and ImageMagick disagree, agreeing with either counts.
                if worst is not None and worst > tol and pa is not None and ia is not None:
                    alt = differs(ours, ia, tol)
                    if alt is not None and alt <= tol:
                        worst = alt
            if took > slowest[0]:
                slowest = (took, name)
            row = table.setdefault(kind, {"files": 0, "ref": 0, "ours": 0, "agree": 0, "crash": 0})
            row["files"] += 1
            crashed = err.startswith("crash") or err == "hang"
            row["crash"] += crashed
            if crashed:
                notes.append("%s: %s" % (name, err))
            if ref is None or damaged:
                if listing:
                    print("  %-50s %s" % (name, "damaged" if damaged else "no reference"), err)
                continue
            row["ref"] += 1
            if ours is None:
                notes.append("%s: only the reference decodes (%s)" % (name, err))
                continue
            row["ours"] += 1
            if worst is not None and worst <= tol:
                row["agree"] += 1
            else:
                note = "%s: differs by %s%s" % (name, "size" if worst == 10 ** 9 else worst,
                                                 "" if refs_agree else " (references disagree)")
                notes.append(note)
            if listing:
                print("  %-50s %.2fs diff %s" % (name, took, worst))
    print("| format | files | reference decodes | we decode | agree |")
    print("|---|---|---|---|---|")
    tot = {"files": 0, "ref": 0, "ours": 0, "agree": 0, "crash": 0}
    for k in sorted(table):
        r = table[k]
        for f in tot:
            tot[f] += r[f]
        print("| %s | %d | %d | %d | %d |" % (k, r["files"], r["ref"], r["ours"], r["agree"]))
    print("| all | %d | %d | %d (%.1f %%) | %d (%.1f %%) |" % (
        tot["files"], tot["ref"], tot["ours"], 100.0 * tot["ours"] / max(tot["ref"], 1), tot["agree"],
        100.0 * tot["agree"] / max(tot["ours"], 1)))
    print("crashes or hangs: %d; slowest %.2f s (%s)" % (tot["crash"], slowest[0], slowest[1]))
    for n in notes:
        print("-", n)


if __name__ == "__main__":
    main()

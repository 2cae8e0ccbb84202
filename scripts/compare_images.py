#!/usr/bin/python3
"""Decodes every image of some folders with ktvtool and with independent readers, and compares.

    compare_images.py --tool BUILD/bin/ktvtool FOLDER... [--jobs 3] [--cache DIR] [--only REGEX]

Each file of a format this project decodes (DICOM files also by their "DICM" mark, whatever
their name) is converted to PNG by `ktvtool image convert` (first page or frame) and by the
references that read it: PIL, ImageMagick's convert, tiff2rgba (TIFF), opj_decompress (JPEG
2000), dcmj2pnm or dcml2pnm and pydicom (DICOM, through the window our reader chooses).
Pixels are compared as premultiplied 8-bit RGBA, so the colour under a transparent pixel does
not count.  Files whose references disagree with each other say nothing and are listed apart;
files damaged on purpose (by name) are only checked for crashes, hangs and time.  Prints one row
per format, then every file that failed, was slow, crashed or differs.  The exit status is 0
whatever the figures are.
"""
import argparse
import concurrent.futures
import hashlib
import itertools
import json
import os
import re
import signal
import subprocess
import tempfile
import time

import numpy as np
import pydicom
from PIL import Image

Image.MAX_IMAGE_PIXELS = None

FORMATS = {
    "bmp": "BMP", "dib": "BMP", "ico": "ICO", "cur": "ICO", "pcx": "PCX", "dcx": "PCX",
    "gif": "GIF", "png": "PNG", "apng": "PNG", "jpg": "JPEG", "jpeg": "JPEG", "jpe": "JPEG",
    "jfif": "JPEG", "mpo": "JPEG", "tif": "TIFF", "tiff": "TIFF", "tga": "TGA", "psd": "PSD",
    "jp2": "JPEG 2000", "j2k": "JPEG 2000", "jpc": "JPEG 2000", "jpf": "JPEG 2000",
    "jpx": "JPEG 2000", "j2c": "JPEG 2000", "pbm": "PNM", "pgm": "PNM", "ppm": "PNM",
    "pnm": "PNM", "wbmp": "WBMP", "dcm": "DICOM",
}
LOSSY = {"JPEG", "JPEG 2000"}
# DICOM transfer syntaxes: lossy ones (JPEG baseline and extended, JPEG-LS near-lossless, JPEG 2000,
# MPEG), and JPEG-LS, which dcml2pnm decodes rather than dcmj2pnm.
DICOM_LOSSY = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.81",
               "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101",
               "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103"}
JPEG_LS_SYNTAXES = {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}
# Names that say the file was made broken: fuzzer finds, truncations, overflows.
DAMAGED = re.compile(r"(crash|oom|timeout|fuzz|broken|trunc|corrupt|overflow|oob|invalid|"
                     r"cve|bomb|negative|_bad|bad_|_dos\b|(^|/)b/)", re.I)
# Differences that are known, by file: why we decode otherwise.
REASONS = {
    r"rgb16-231\.bmp$|rgba16-4444\.bmp$":
        "channels of 1 to 4 bits (and 4-bit alpha) widened by repeating their bits, so that the largest "
        "value is 255; ImageMagick, the only reader of it, shifts them up (4-bit 15 becomes 240, 2-bit 3 192)",
    r"rgb32-111110\.bmp$|rgb32h52\.bmp$":
        "ImageMagick, the only reader of it, takes the unused fourth byte as alpha 0; ours equals bmp/g/rgb24.bmp",
    r"rgb32bf-abgr\.bmp$": "an alpha mask whose every value is 0 is dropped and the image shown opaque",
    r"rgb_trns_ycbc\.jp2$": "the fourth component of a JPEG 2000 image without a channel definition is not alpha here",
    r"00r1_graya_la\.jp2$": "grey sampled every 129th column of 32: ImageMagick, the only reader of it, gives "
                            "the 1 x 32 component, opj_decompress and PIL refuse it; we give the image size",
    r"00r0_gray_l\.jp2$": "grey sampled every 13th column of 76: opj_decompress gives the 6 x 13 component, "
                         "ImageMagick 1 x 13; we give the image size, each pixel from its nearest sample",
    r"10ct_32bit_128\.tiff$":
        "one float sample from -3.14 to 3.14: this script takes PIL's floats times 255, the page reader "
        "normalises them to the page's range (TIFF_Normalize32fImages, on by default); PIL's samples so "
        "normalised equal ours exactly",
    r"JPEGLSNearLossless_\d+\.dcm$|jpeg_ls_lossless\.dcm$":
        "JPEG-LS frames are not decoded: the DICOM reader has no JPEG-LS decoder (the README says so)",
}
OUR_TIMEOUT = 60
REF_TIMEOUT = 60
SLOW_SECONDS = 5.0


def to_rgba(im):
    """A PIL image as premultiplied 8-bit RGBA (H x W x 4 uint8), or None for modes without a
    colour meaning that PIL can give."""
    mode = im.mode
    if mode.startswith("I;16") or mode == "I":
        a = np.asarray(im).astype(np.float64)
        if mode == "I" and a.max(initial=0) > 65535:
            a = a / 16843009.0  # 32-bit samples
        else:
            a = a / 257.0
        g = np.clip(np.rint(a), 0, 255).astype(np.uint8)
        rgba = np.dstack([g, g, g, np.full_like(g, 255)])
    elif mode == "F":
        a = np.asarray(im).astype(np.float64)
        g = np.clip(np.rint(a * 255.0), 0, 255).astype(np.uint8)
        rgba = np.dstack([g, g, g, np.full_like(g, 255)])
    elif mode in ("LAB", "HSV"):
        return None
    else:
        rgba = np.asarray(im.convert("RGBA"))
    rgba = rgba.astype(np.uint16)
    alpha = rgba[:, :, 3:4]
    rgb = (rgba[:, :, :3] * alpha + 127) // 255
    return np.dstack([rgb, alpha]).astype(np.uint8)


def read_png(path):
    with Image.open(path) as im:
        im.load()
        return to_rgba(im)


def run(cmd, timeout, env=None):
    """(exit status or None on a timeout, stderr, wall seconds); a timeout ends the command's
    whole process group."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        _, err = p.communicate(timeout=timeout)
        return p.returncode, err.decode("utf-8", "replace"), time.monotonic() - start
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None, "timeout", time.monotonic() - start


def ref_pil(path, tmp):
    with Image.open(path) as im:
        im.seek(0)
        im.load()
        return to_rgba(im)


def ref_magick(path, tmp):
    out = os.path.join(tmp, "magick.png")
    rc, _, _ = run(["/usr/bin/convert", path + "[0]", "PNG32:" + out], REF_TIMEOUT)
    return read_png(out) if rc == 0 and os.path.exists(out) else None


def ref_tiff2rgba(path, tmp):
    out = os.path.join(tmp, "rgba.tif")
    rc, _, _ = run(["tiff2rgba", "-c", "none", path, out], REF_TIMEOUT)
    if rc != 0 or not os.path.exists(out):
        return None
    with Image.open(out) as im:
        im.load()
        a = np.asarray(im.convert("RGBA"))
    return a  # libtiff's RGBA interface gives premultiplied samples already


def ref_opj(path, tmp):
    out = os.path.join(tmp, "opj.png")
    rc, _, _ = run(["opj_decompress", "-i", path, "-o", out], REF_TIMEOUT)
    return read_png(out) if rc == 0 and os.path.exists(out) else None


def first_number(value):
    if isinstance(value, pydicom.multival.MultiValue):
        value = value[0] if len(value) else None
    return None if value is None or value == "" else float(value)


def dicom_window(ds):
    """(centre, width) as our DICOM reader chooses it: the file's first window, else one over the
    smallest and largest pixel values the file gives; None when the frame's own range is to be
    taken.  The references are given the same window, so that decoders are compared, not window
    choices."""
    try:
        centre, width = first_number(ds.get("WindowCenter")), first_number(ds.get("WindowWidth"))
        if centre is not None and width is not None and width != 0:
            return centre, width
        small, large = ds.get("SmallestImagePixelValue"), ds.get("LargestImagePixelValue")
        if isinstance(small, int) and isinstance(large, int):
            return (small + large + 1) / 2, large - small + 1
    except (TypeError, ValueError):
        pass
    return None


def transfer_syntax(ds):
    meta = getattr(ds, "file_meta", None)
    return str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""


def ref_dcmtk(path, tmp):
    """dcmj2pnm (dcml2pnm for JPEG-LS) through the window our reader chooses."""
    ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
    window = dicom_window(ds)
    tool = "dcml2pnm" if transfer_syntax(ds) in JPEG_LS_SYNTAXES else "dcmj2pnm"
    out = os.path.join(tmp, "dcmtk.png")
    args = ["+Ww", repr(window[0]), repr(window[1])] if window else ["+Wm"]
    rc, _, _ = run([tool, "--write-png"] + args + [path, out], REF_TIMEOUT)
    return read_png(out) if rc == 0 and os.path.exists(out) else None


def ref_pydicom(path, tmp):
    """pydicom's pixels of the first frame (the syntaxes it decodes without plug-ins), through the
    rescale and the window our reader chooses (or the frame's range), as 8-bit samples."""
    from pydicom.pixel_data_handlers import util
    ds = pydicom.dcmread(path, force=True)
    a = ds.pixel_array
    if int(ds.get("NumberOfFrames", 1) or 1) > 1:
        a = a[0]
    pi = str(ds.PhotometricInterpretation)
    if pi.startswith("MONOCHROME"):
        v = util.apply_modality_lut(a, ds).astype(np.float64)
        window = dicom_window(ds)
        if window:
            c, w = window
            y = np.clip(((v - (c - 0.5)) / max(w - 1, 1) + 0.5) * 255.0, 0, 255)
            if w == 1:  # DICOM's threshold
                y = np.where(v > c - 0.5, 255.0, 0.0)
        else:
            lo, hi = v.min(), v.max()
            y = (v - lo) / (hi - lo) * 255.0 if hi > lo else np.zeros_like(v)
        if pi == "MONOCHROME1":
            y = 255.0 - y
        g = np.rint(y).astype(np.uint8)
        return np.dstack([g, g, g, np.full_like(g, 255)])
    if pi == "PALETTE COLOR":
        rgb = util.apply_color_lut(a, ds).astype(np.float64)
        rgb = rgb / 257.0 if rgb.max(initial=0) > 255 else rgb
    else:
        if pi in ("YBR_FULL", "YBR_FULL_422"):
            a = util.convert_color_space(a, "YBR_FULL", "RGB")
        rgb = a.astype(np.float64) * 255.0 / (2 ** int(ds.BitsStored) - 1)
    rgb = np.clip(np.rint(rgb), 0, 255).astype(np.uint8)
    return np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])


REFERENCES = {"PIL": ref_pil, "magick": ref_magick}
EXTRA_REFERENCES = {"TIFF": {"tiff2rgba": ref_tiff2rgba}, "JPEG 2000": {"opj": ref_opj},
                    "DICOM": {"dcmtk": ref_dcmtk, "pydicom": ref_pydicom}}


def save_cached(path, a):
    """Keeps a reference's pixels; a failed write (seen once as EBADF, with readers running in
    threads beside it) leaves no cut file and only costs the next run a decode."""
    try:
        np.save(path, a if a is not None else np.zeros(0, np.uint8), allow_pickle=False)
    except OSError:
        try:
            os.remove(path)
        except OSError:
            pass


def references(path, fmt, cache):
    """name -> array (or None) of every reference for the file, cached by content."""
    digest = None
    if cache:
        with open(path, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
    refs = {}
    todo = dict(REFERENCES)
    todo.update(EXTRA_REFERENCES.get(fmt, {}))
    with tempfile.TemporaryDirectory() as tmp:
        for name, fn in todo.items():
            cached = os.path.join(cache, f"{digest}.{name}.npy") if cache else None
            if cached and os.path.exists(cached):
                try:
                    a = np.load(cached, allow_pickle=False)
                    refs[name] = a if a.size else None
                    continue
                except (OSError, ValueError):  # cut short by an earlier run: decode again
                    pass
            try:
                a = fn(path, tmp)
            except Exception:  # a reader that cannot read the file is no reference for it
                a = None
            refs[name] = a
            if cached:
                save_cached(cached, a)
    return refs


def lossy(path, fmt):
    if fmt in LOSSY:
        return True
    if fmt == "DICOM":
        try:
            return transfer_syntax(pydicom.dcmread(path, stop_before_pixels=True, force=True)) in DICOM_LOSSY
        except Exception:
            return False
    if fmt == "TIFF":
        try:
            with Image.open(path) as im:
                return im.tag_v2.get(259) in (6, 7, 34712, 34892)
        except Exception:
            return False
    return False


def difference(a, b):
    if a.shape != b.shape:
        return None
    return int(np.abs(a.astype(np.int16) - b.astype(np.int16)).max(initial=0))


# The viewer reads a bitmap's alpha only when asked; the comparison asks.
OUR_PARAMS = {"BMP": ["--param", "BMP_HandleTransparency=true"]}


def agreeing(refs, tol):
    """The references that agree with each other: the one there is, or the largest group of two
    or more that agree pairwise (none when the largest groups tie or no two agree)."""
    names = sorted(refs)
    if len(names) == 1:
        return names
    close = {(x, y) for x in names for y in names
             if difference(refs[x], refs[y]) is not None and difference(refs[x], refs[y]) <= tol}
    groups = []
    for size in range(len(names), 1, -1):
        for group in itertools.combinations(names, size):
            if all((x, y) in close for x in group for y in group):
                groups.append(list(group))
        if groups:
            break
    return groups[0] if len(groups) == 1 else []


def ours(tool, path, fmt, tmp):
    out = os.path.join(tmp, "ours.png")
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    # Stored, not deflated: the time is the decode's, not the PNG writer's.
    cmd = [tool, "image", "convert", path, out, "--allow-partial", "--param", "PNG_Compression=0"]
    times = os.path.join(tmp, "times")
    rc, err, seconds = run(["/usr/bin/time", "-q", "-o", times, "-f", "%U %S"] + cmd + OUR_PARAMS.get(fmt, []),
                           OUR_TIMEOUT, env)
    cpu = None
    if os.path.exists(times):
        with open(times) as f:
            fields = f.read().split()
        if len(fields) == 2:
            cpu = float(fields[0]) + float(fields[1])
    result = {"seconds": seconds, "cpu": cpu, "error": err.strip().splitlines()[-1] if err.strip() else ""}
    if rc is None:
        result["status"] = "hang"
    elif rc < 0 or rc >= 128 or "Sanitizer" in err or "runtime error:" in err or "terminated by signal" in err:
        result["status"] = "crash"
        result["error"] = next((l for l in err.splitlines() if "Sanitizer" in l or "runtime error" in l),
                               f"exit status {rc}")
    elif rc == 0 and os.path.exists(out):
        try:
            result["pixels"] = read_png(out)
            result["status"] = "decoded"
        except Exception as e:
            result["status"] = "failed"
            result["error"] = f"unreadable output: {e}"
    else:
        result["status"] = "failed"
    return result


def format_of(path):
    """The format by extension, else DICOM by its "DICM" mark at offset 128, else None."""
    name = os.path.basename(path)
    ext = name.rsplit(".", 1)[-1].lower() if "." in name else ""
    if ext in FORMATS:
        return FORMATS[ext]
    try:
        with open(path, "rb") as f:
            return "DICOM" if f.read(132)[128:] == b"DICM" else None
    except OSError:
        return None


def check(args, item):
    path, rel = item
    fmt = format_of(path)
    row = {"file": rel, "format": fmt, "damaged": bool(DAMAGED.search(rel))}
    with tempfile.TemporaryDirectory() as tmp:
        row.update(ours(args.tool, path, fmt, tmp))
    refs = references(path, fmt, args.cache) if not row["damaged"] else {}
    good = {k: v for k, v in refs.items() if v is not None}
    row["refs"] = sorted(good)
    tol = 8 if lossy(path, fmt) else 2
    row["tolerance"] = tol
    names = sorted(good)
    consensus = agreeing(good, tol)
    row["refs_agree"] = bool(consensus)
    row["consensus"] = consensus
    if row["status"] == "decoded" and good:
        mine = row.pop("pixels")
        diffs = {k: difference(mine, v) for k, v in good.items()}
        row["diffs"] = diffs
        row["agrees"] = any(diffs[k] is not None and diffs[k] <= tol for k in consensus)
        if not row["agrees"]:
            first = consensus[0] if consensus else names[0]
            ref = good[first]
            row["shapes"] = f"ours {mine.shape[1]}x{mine.shape[0]}, {first} {ref.shape[1]}x{ref.shape[0]}"
            if mine.shape == ref.shape:
                d = np.abs(mine.astype(np.int16) - ref.astype(np.int16)).max(axis=2)
                row["share"] = float((d > tol).mean())
    row.pop("pixels", None)
    return row


def collect(folders, only):
    """(path, name shown) of every file to check; with several folders the names start with the
    folder's own name."""
    items = []
    for folder in folders:
        prefix = os.path.basename(os.path.normpath(folder)) if len(folders) > 1 else ""
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                rel = os.path.join(prefix, os.path.relpath(path, folder))
                if format_of(path) and (not only or re.search(only, rel)):
                    items.append((path, rel))
    return sorted(items, key=lambda item: item[1])


def startup_seconds(tool):
    """The tool's fastest wall time of three over a 1 x 1 PNG: its start-up, which a sanitizer
    build makes long, and which the slow-file count leaves out."""
    with tempfile.TemporaryDirectory() as tmp:
        tiny = os.path.join(tmp, "tiny.png")
        Image.new("RGB", (1, 1)).save(tiny)
        return min(ours(tool, tiny, "PNG", tmp)["seconds"] for _ in range(3))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--cache", help="folder keeping the references' pixels between runs")
    ap.add_argument("--only", help="a pattern the file's path must match")
    ap.add_argument("--rows", help="a file that gets each file's result as a JSON line when it is known")
    args = ap.parse_args()
    if args.cache:
        os.makedirs(args.cache, exist_ok=True)
    items = collect(args.folders, args.only)
    startup = startup_seconds(args.tool)
    log = open(args.rows, "w") if args.rows else None
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for row in pool.map(lambda item: check(args, item), items):
            rows.append(row)
            if log:
                log.write(json.dumps(row) + "\n")
                log.flush()
    report(rows, startup)


def report(rows, startup):
    print(f"Start-up of the tool (fastest of three runs over a 1 x 1 PNG): {startup:.1f} s; "
          f"a file is slow when it takes more than {SLOW_SECONDS:.0f} s beyond it.\n")

    def slow(r):
        return r["seconds"] - startup > SLOW_SECONDS

    print("| format | files | damaged | crash/hang | slow | slowest (CPU) | a reference decodes | we decode | "
          "references agree | we agree | refs disagree |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for fmt in sorted({r["format"] for r in rows}) + ["all"]:
        sel = [r for r in rows if fmt in ("all", r["format"])]
        clean = [r for r in sel if not r["damaged"]]
        refd = [r for r in clean if r["refs"]]
        decoded = [r for r in refd if r["status"] == "decoded"]
        judged = [r for r in decoded if r["refs_agree"]]
        agree = [r for r in judged if r["agrees"]]
        cells = [len(sel), len(sel) - len(clean),
                 sum(r["status"] in ("crash", "hang") for r in sel),
                 sum(slow(r) for r in sel),
                 f"{max(r['seconds'] for r in sel):.1f} s ({max(r.get('cpu') or 0 for r in sel):.1f} s)",
                 len(refd), f"{len(decoded)} ({pct(len(decoded), len(refd))})", len(judged),
                 f"{len(agree)} ({pct(len(agree), len(judged))})", len(decoded) - len(judged)]
        print(f"| {fmt} | " + " | ".join(str(c) for c in cells) + " |")
    print()
    clean = [r for r in rows if not r["damaged"] and r["status"] == "decoded" and r["refs_agree"]]
    two = [r for r in clean if len(r["refs"]) >= 2]
    print(f"Where at least two references decode the file: we agree on {sum(r['agrees'] for r in two)} "
          f"of {len(two)} ({pct(sum(r['agrees'] for r in two), len(two))}).\n")
    for r in rows:
        notes = []
        if r["status"] in ("crash", "hang"):
            notes.append(f"{r['status'].upper()}: {r['error']}")
        if slow(r):
            notes.append(f"slow: {r['seconds']:.1f} s ({r.get('cpu') or 0:.1f} s CPU)")
        if r["damaged"]:
            pass
        elif r["status"] != "decoded" and r["refs"]:
            notes.append(f"fails here, {'/'.join(r['refs'])} decode: {r['error']}")
        elif r["status"] == "decoded" and r["refs"] and not r["refs_agree"]:
            notes.append(f"references disagree: {fmt_diffs(r)}")
        elif r["status"] == "decoded" and r["refs"] and not r["agrees"]:
            notes.append(f"differs (tolerance {r['tolerance']}): {fmt_diffs(r)}; {r.get('shapes', '')}" +
                         (f"; {r['share'] * 100:.1f} % of pixels" if "share" in r else ""))
        if notes:
            reason = next((why for pattern, why in REASONS.items() if re.search(pattern, r["file"])), None)
            print(f"{r['file']}: " + "; ".join(notes) + (f" [{reason}]" if reason else ""))


def fmt_diffs(r):
    return ", ".join(f"{k} {'size' if v is None else v}" for k, v in sorted(r.get("diffs", {}).items()))


def pct(a, b):
    return f"{100.0 * a / b:.1f} %" if b else "-"


if __name__ == "__main__":
    main()

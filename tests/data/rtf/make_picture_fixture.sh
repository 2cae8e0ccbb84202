#!/usr/bin/env bash
# Makes the picture fixture of the RTF writer's round trips:
#   pictures.rtf  hand-written RTF with five inline pictures, one of each
#                 kind a reader meets: a 24x12 PNG and a 16x8 JPEG made by
#                 ImageMagick, the DIB of an 8x4 BMP (ImageMagick), and the
#                 WMF and EMF drawings beside this script; the JPEG is shown
#                 at half its size
# Needs ImageMagick's convert and /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 24x12 xc:red -units PixelsPerInch -density 96 "$work/red.png"
convert -size 16x8 gradient:blue-yellow -units PixelsPerInch -density 96 -quality 90 "$work/ramp.jpg"
convert -size 8x4 xc:green -type truecolor -units PixelsPerInch -density 96 "BMP3:$work/green.bmp"
/usr/bin/python3 - "$work" "$here" > "$here/pictures.rtf" <<'PY'
import sys
work, here = sys.argv[1], sys.argv[2]
def hexlines(data):
    h = data.hex()
    return "\n".join(h[i:i + 128] for i in range(0, len(h), 128))
def read(path):
    return open(path, "rb").read()
png, jpg, bmp = read(work + "/red.png"), read(work + "/ramp.jpg"), read(work + "/green.bmp")
wmf, emf = read(here + "/drawing.wmf"), read(here + "/drawing.emf")
parts = [r"{\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}}",
         r"\pard PNG {\*\shppict{\pict\pngblip\picw635\pich318\picwgoal360\pichgoal180" + "\n" + hexlines(png) + "}}\\par",
         r"\pard JPEG {\pict\jpegblip\picw423\pich212\picwgoal240\pichgoal120\picscalex50\picscaley50" + "\n" + hexlines(jpg) + "}\\par",
         r"\pard DIB {\pict\dibitmap0\picw8\pich4\picwgoal120\pichgoal60" + "\n" + hexlines(bmp[14:]) + "}\\par",
         r"\pard WMF {\pict\wmetafile8\picw2540\pich1270\picwgoal1440\pichgoal720" + "\n" + hexlines(wmf) + "}\\par",
         r"\pard EMF {\pict\emfblip\picw2540\pich1270\picwgoal1440\pichgoal720" + "\n" + hexlines(emf) + "}\\par",
         "}"]
print("\n".join(parts))
PY

#!/usr/bin/python3
"""Writes the metafile fixtures from the published record layouts: a
placeable and a plain Windows metafile that draw one rectangle, an enhanced
metafile that does the same, and a disk metafile header (type 2) that the
content test must not take for a memory metafile.

    make_metafiles.py OUTDIR
"""
import struct
import sys


def wmf_records():
    records = [
        struct.pack("<IHhh", 5, 0x020C, 100, 200),               # SETWINDOWEXT y, x
        struct.pack("<IHhhhh", 7, 0x041B, 90, 180, 10, 20),       # RECTANGLE bottom right top left
        struct.pack("<IH", 3, 0x0000),                            # EOF
    ]
    return b"".join(records)


def wmf_header(kind, body):
    words = (18 + len(body)) // 2
    max_record = max(7, 5, 3)
    return struct.pack("<HHHIHIH", kind, 9, 0x0300, words, 0, max_record, 0)


def placeable(bbox=(0, 0, 200, 100), inch=1440):
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, *bbox, inch, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", head):
        checksum ^= word
    return head + struct.pack("<H", checksum)


def emf():
    rect = struct.pack("<IIiiii", 43, 24, 20, 10, 180, 90)       # EMR_RECTANGLE
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)               # EMR_EOF
    size = 108 + len(rect) + len(eof)
    header = struct.pack("<II", 1, 108)
    header += struct.pack("<iiii", 20, 10, 180, 90)              # bounds
    header += struct.pack("<iiii", 0, 0, 5292, 2646)             # frame, 0.01 mm
    header += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, size, 3, 1, 0, 0, 0, 0)
    header += struct.pack("<iiii", 1024, 768, 320, 240)          # device, millimetres
    header += struct.pack("<III", 0, 0, 0)                       # pixel format, OpenGL
    header += struct.pack("<ii", 320000, 240000)                 # micrometres
    assert len(header) == 108
    return header + rect + eof


FILES = {
    "placeable.wmf": lambda: placeable() + wmf_header(1, wmf_records()) + wmf_records(),
    "plain.wmf": lambda: wmf_header(1, wmf_records()) + wmf_records(),
    "disk.wmf": lambda: wmf_header(2, wmf_records()) + wmf_records(),
    "drawing.emf": emf,
}

if __name__ == "__main__":
    for name, make in FILES.items():
        with open(f"{sys.argv[1]}/{name}", "wb") as f:
            f.write(make())

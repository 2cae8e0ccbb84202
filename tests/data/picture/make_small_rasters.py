#!/usr/bin/python3
"""Writes small Dr. Halo CUT (with and without .pal), Autodesk CEL/PIC, GED
and RLA files from their published layouts into small/, each with a raw
RGBA file (8 bits a sample, top row first) of the pixels the script meant.

Run: /usr/bin/python3 make_small_rasters.py (from this folder)."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "small")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def rgba(name, rows):
    write(name + ".rgba", b"".join(bytes(v for px in row for v in px) for row in rows))


def indices(w, h, colours, seed):
    """Rows with runs and literals: flat stretches and a ramp."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if (x // 7 + y // 3) % 2:
                row.append((y * 5 + seed) % colours)
            else:
                row.append((x * 3 + y * 11 + seed) % colours)
        rows.append(row)
    return rows


# Dr. Halo CUT: runs of a code byte (bit 7: repeat the next byte, else copy
# that many), each row behind its 2-byte length and ended by a zero code.
def cut_row(row):
    out = bytearray()
    i = 0
    while i < len(row):
        j = i
        while j < len(row) and row[j] == row[i] and j - i < 127:
            j += 1
        if j - i >= 3:
            out += bytes([0x80 | (j - i), row[i]])
            i = j
            continue
        j = i
        while j < len(row) and j - i < 127 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out += bytes([j - i]) + bytes(row[i:j])
        i = j
    out += b"\0"
    return struct.pack("<H", len(out)) + out


def cut(name, w, h, colours, palette):
    rows = indices(w, h, colours, 3)
    write(name + ".cut", struct.pack("<HHH", w, h, 0) + b"".join(cut_row(r) for r in rows))
    if palette is not None:
        # Header: "AH", version, size, type P, subtype, board, mode, highest
        # index, highest red/green/blue, name; entries of 3 words from 40,
        # never split across a 512-byte block.
        head = b"AH" + struct.pack("<HH", 0, 0) + b"P\0" + struct.pack("<HHHHHH", 0, 0, len(palette) - 1, 255, 255, 255)
        head += b"Dr. Halo".ljust(20, b"\0")
        data = bytearray(head.ljust(40, b"\0"))
        for (r, g, b) in palette:
            if len(data) % 512 > 506:
                data += b"\0" * (512 - len(data) % 512)
            data += struct.pack("<HHH", r, g, b)
        write(name + ".pal", bytes(data))
        colour = palette
    else:
        colour = [(i, i, i) for i in range(256)]
    rgba(name, [[colour[i] + (255,) for i in r] for r in rows])


cut("halo16", 37, 21, 16, [(i * 17, 255 - i * 13, (i * 40) % 256) for i in range(16)])
cut("halo256", 64, 9, 256, [(i, (i * 7) % 256, 255 - i) for i in range(256)])
cut("halo_grey", 33, 12, 256, None)


# Autodesk animator: 0x9119, width, height, 8 bits, no compression, a
# 256-entry palette of 0..63 values at 32, rows from 800.
def autodesk(name, w, h):
    palette = [((i * 3) % 64, 63 - i % 64, 63 if i % 2 else i % 50) for i in range(256)]
    rows = indices(w, h, 256, 9)
    head = struct.pack("<HHHHHBB", 0x9119, w, h, 0, 0, 8, 0).ljust(32, b"\0")
    head += bytes(v for e in palette for v in e)
    write(name, head + b"".join(bytes(r) for r in rows))
    rgba(name, [[tuple(v * 4 for v in palette[i]) + (255,) for i in r] for r in rows])


autodesk("cell.cel", 29, 17)
autodesk("picture.pic", 16, 5)


# GED: "A&L-" and 0, the markers 133 at 50, 95 at 52, a skipped field of n
# bytes behind its length at 54, 81 at 55 + n, four bytes, then a
# device-independent bitmap (header, 2^bits colours, rows bottom-up).
def ged(name, signature, w, h, bits):
    colours = 1 << bits
    palette = [((i * 37) % 256, (i * 91) % 256, (255 - i * 5) % 256) for i in range(colours)]
    rows = indices(w, h, colours, 5)
    n = 6
    head = bytearray(signature + b"\0").ljust(50, b"\0")
    head += struct.pack("<HHB", 140, 95, n) + b"field!" + struct.pack("<H", 81) + b"\0" * 4
    assert len(head) == 61 + n
    stride = (w * bits + 31) // 32 * 4
    pixels = bytearray()
    for r in reversed(rows):
        line = bytearray(stride)
        for x, v in enumerate(r):
            if bits == 8:
                line[x] = v
            else:
                line[x // 2] |= v << (4 if x % 2 == 0 else 0)
        pixels += line
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    table = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    write(name, bytes(head) + info + table + pixels)
    rgba(name, [[palette[i] + (255,) for i in r] for r in rows])


ged("lower.ged", b"a&l-", 23, 11, 8)
ged("upper.ged", b"A&L-", 19, 7, 4)


# RLA (revision FF FE): a 740-byte big-endian header, the row offsets, then
# per row one run block per channel (a 16-bit length, then codes: negative
# n copies -n bytes, otherwise the next byte n + 1 times).
def rla_channel(values):
    out = bytearray()
    i = 0
    while i < len(values):
        j = i
        while j < len(values) and values[j] == values[i] and j - i < 128:
            j += 1
        if j - i >= 2:
            out += bytes([j - i - 1, values[i]])
            i = j
            continue
        j = i
        while j < len(values) and j - i < 128 and not (j + 1 < len(values) and values[j] == values[j + 1]):
            j += 1
        out += bytes([256 - (j - i)]) + bytes(values[i:j])
        i = j
    return struct.pack(">H", len(out)) + out


def rla(name, w, h, matte, gamma, space=b"rgb", bottom_up=True):
    pixels = [[((x * 8) % 256, (y * 13) % 256, 255 if (x // 4 + y // 4) % 2 else 40, (x * y * 3) % 256 if matte else 255)
               for x in range(w)] for y in range(h)]
    bottom, top = (0, h - 1) if bottom_up else (h - 1, 0)
    head = bytearray(740)
    struct.pack_into(">hhhh", head, 0, 0, w - 1, bottom, top)
    struct.pack_into(">hhhh", head, 8, 0, w - 1, bottom, top)
    struct.pack_into(">hhhh", head, 16, 0, 0, 3, 1 if matte else 0)
    struct.pack_into(">h", head, 24, 0)
    head[26:28] = b"\xff\xfe"
    head[28:28 + len(gamma)] = gamma
    head[580:580 + len(space)] = space
    struct.pack_into(">hhhhh", head, 658, 8, 0, 8 if matte else 0, 0, 0)
    stored = list(reversed(pixels)) if bottom_up else pixels
    channels = 4 if matte else 3
    blocks = [b"".join(rla_channel([px[c] for px in row]) for c in range(channels)) for row in stored]
    offsets, at = [], 740 + 4 * h
    for b in blocks:
        offsets.append(at)
        at += len(b)
    write(name, bytes(head) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(blocks))
    # A gamma other than 1 is shown through 1 / (gamma x 2.2), the display's.
    g = float(gamma) if gamma.replace(b".", b"").isdigit() else 1.0
    shown = (lambda v: v) if g == 1.0 else (lambda v: int(round((v / 255) ** (1 / (g * 2.2)) * 255)))
    rgba(name, [[tuple(shown(v) for v in px[:3]) + (px[3],) for px in row] for row in pixels])


rla("rgb.rla", 31, 19, False, b"1.0")
rla("matte.rla", 27, 14, True, b"2.2")
rla("topdown.rpf", 12, 9, False, b"not a number", b"RGB", False)

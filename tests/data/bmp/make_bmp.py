#!/usr/bin/python3
"""Writes small BMP files that the common tools do not make, from the
published layout: run-length 4-bit data, top-down rows, 16- and 32-bit bit
fields (16-bit ramps of every channel value, one with an alpha mask), the
52- and 56-byte headers and 2-bit indices.

    make_bmp.py OUTDIR
"""
import struct
import sys


def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info_header(size, width, height, bits, compression=0, image_size=0, colours=0, masks=()):
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)
    h += b"".join(struct.pack("<I", m) for m in masks)
    return h.ljust(size, b"\0")


def palette(entries):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in entries)


def bmp(header, table, data, extra=b""):
    offset = 14 + len(header) + len(extra) + len(table)
    return file_header(offset + len(data), offset) + header + extra + table + data


def pad(row):
    return row + b"\0" * (-len(row) % 4)


COLOURS16 = [(i * 16, 255 - i * 16, (i * 37) % 256) for i in range(16)]


def rle4():
    # 13 x 7: runs, odd and even literals (padded to words), a delta, end of
    # line, end of bitmap; the pixels that the delta skips are left alone.
    # The last row is whole: ImageMagick refuses an end of bitmap before it.
    data = bytearray()
    data += bytes([5, 0x12, 0, 3, 0x34, 0x50, 5, 0x66, 0, 0])                    # row 0
    data += bytes([0, 4, 0x78, 0x9A, 4, 0xBC, 1, 0xD0, 4, 0xEF, 0, 0])          # row 1
    data += bytes([13, 0x77, 0, 0])                                              # row 2
    data += bytes([0, 5, 0x12, 0x34, 0x50, 0, 8, 0x9A, 0, 0])                    # row 3
    data += bytes([2, 0xF1, 0, 2, 3, 1, 3, 0x55, 0, 0])                          # row 4, delta into row 5
    data += bytes([13, 0x21, 0, 1])                                              # row 6
    header = info_header(40, 13, 7, 4, 2, len(data), 16)
    return bmp(header, palette(COLOURS16), bytes(data))


def rle8_delta():
    data = bytearray()
    data += bytes([3, 5, 0, 0])                                    # three pixels of 5, end of line
    data += bytes([0, 2, 4, 1])                                    # four right, one row up
    data += bytes([0, 3, 7, 8, 9, 0, 2, 200, 0, 0])                # odd literal, run
    data += bytes([1, 11, 0, 0, 9, 9, 0, 1])
    colours = [(i, (i * 3) % 256, 255 - i) for i in range(256)]
    header = info_header(40, 9, 5, 8, 1, len(data), 256)
    return bmp(header, palette(colours), bytes(data))


def pixels(width, height):
    return [[((x * 40) % 256, (y * 50) % 256, (x * y * 7 + 30) % 256) for x in range(width)] for y in range(height)]


def top_down24():
    w, h = 7, 5
    rows = b"".join(pad(b"".join(bytes([b, g, r]) for r, g, b in row)) for row in pixels(w, h))
    return bmp(info_header(40, w, -h, 24), b"", rows)


def top_down8():
    w, h = 6, 4
    colours = [(i, 255 - i, i // 2) for i in range(256)]
    rows = b"".join(pad(bytes((x * 41 + y * 13) % 256 for x in range(w))) for y in range(h))
    return bmp(info_header(40, w, -h, 8), palette(colours), rows)


def top_down1():
    w, h = 11, 3
    rows = b"".join(pad(bytes([0b10110010 ^ y, 0b01100000])) for y in range(h))
    return bmp(info_header(40, w, -h, 1), palette([(0, 0, 0), (255, 255, 255)]), rows)


def alpha32(height, size=124):
    # Straight alpha that grows across the row; 124-byte header with masks.
    w = 5
    rows = b"".join(bytes([(x * 50) % 256, y * 60, 200, x * 60 + 10]) for y in range(abs(height)) for x in range(w))
    masks = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    return bmp(info_header(size, w, height, 32, 3, len(rows), masks=masks), b"", rows)


def bitfields16(masks, compression=3):
    w, h = 5, 3
    values = [[(x * 9973 + y * 4099) & 0xFFFF for x in range(w)] for y in range(h)]
    rows = b"".join(pad(b"".join(struct.pack("<H", v) for v in row)) for row in values)
    if compression == 3:
        extra = b"".join(struct.pack("<I", m) for m in masks)
        return bmp(info_header(40, w, h, 16, 3, len(rows)), b"", rows, extra)
    return bmp(info_header(40, w, h, 16, 0, len(rows)), b"", rows)


def bitfields32_no_alpha():
    # 40-byte header, masks after it, fourth byte ignored.
    w, h = 4, 2
    rows = b"".join(bytes([x * 60, y * 100, 77, 0x80 + x]) for y in range(h) for x in range(w))
    extra = b"".join(struct.pack("<I", m) for m in (0x00FF0000, 0x0000FF00, 0x000000FF))
    return bmp(info_header(40, w, h, 32, 3, len(rows)), b"", rows, extra)


def header56_alpha():
    w, h = 3, 2
    rows = b"".join(bytes([10 * x, 20 * y, 30, 40 + 80 * x]) for y in range(h) for x in range(w))
    masks = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    return bmp(info_header(56, w, h, 32, 3, len(rows), masks=masks), b"", rows)


def header52_565():
    w, h = 4, 2
    rows = b"".join(pad(b"".join(struct.pack("<H", (x * 12345 + y * 777) & 0xFFFF) for x in range(w))) for y in range(h))
    return bmp(info_header(52, w, h, 16, 3, len(rows), masks=(0xF800, 0x07E0, 0x001F)), b"", rows)


def ramp16(masks, values, size):
    # One row of the given 16-bit values in a header that holds the masks.
    rows = pad(b"".join(struct.pack("<H", v) for v in values))
    return bmp(info_header(size, len(values), 1, 16, 3, len(rows), masks=masks), b"", rows)


FILES = {
    "rle4.bmp": rle4,
    "rle8_delta.bmp": rle8_delta,
    "topdown24.bmp": top_down24,
    "topdown8.bmp": top_down8,
    "topdown1.bmp": top_down1,
    "alpha32_bottomup.bmp": lambda: alpha32(4),
    "alpha32_topdown.bmp": lambda: alpha32(-4),
    "alpha32_v4.bmp": lambda: alpha32(4, 108),
    "rgb565.bmp": lambda: bitfields16((0xF800, 0x07E0, 0x001F)),
    "rgb555_default.bmp": lambda: bitfields16((), 0),
    "bitfields32_no_alpha.bmp": bitfields32_no_alpha,
    "header56_alpha.bmp": header56_alpha,
    "header52_565.bmp": header52_565,
    # Every 5-bit red and blue value, every 6-bit green value.
    "ramp565.bmp": lambda: ramp16((0xF800, 0x07E0, 0x001F), [v << 11 | g << 5 | (31 - v) for v in range(32)
                                                             for g in (2 * v, 2 * v + 1)], 52),
    # Every 5-bit value with and without its 1-bit alpha, in a 124-byte header.
    "ramp1555_v5.bmp": lambda: ramp16((0x7C00, 0x03E0, 0x001F, 0x8000),
                                      [a << 15 | v << 10 | (31 - v) << 5 | v for v in range(32) for a in (0, 1)], 124),
}

if __name__ == "__main__":
    out = sys.argv[1]
    for name, make in FILES.items():
        with open(f"{out}/{name}", "wb") as f:
            f.write(make())

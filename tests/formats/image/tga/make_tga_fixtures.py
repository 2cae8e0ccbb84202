#!/usr/bin/python3
"""Writes Targa files the netpbm and ImageMagick writers do not make: top-left
and right-to-left rows, the 2.0 extension area and footer, 16-bit pixels, a
colour map of 16-bit entries and a run that crosses the row end. Each file is written with the RGB picture
it holds (raw, top row first) beside it as NAME.rgb."""
import struct
import sys

W, H = 13, 7


def picture():
    return [[((x * 19 + y * 7) % 256, (x * 3 + y * 41) % 256, (x * y * 5) % 256) for x in range(W)] for y in range(H)]


def header(image_type, depth, descriptor, id_text=b""):
    return struct.pack("<BBBHHBHHHHBB", len(id_text), 0, image_type, 0, 0, 0, 0, 0, W, H, depth, descriptor) + id_text


def extension(author, job, date, key_rgb, aspect, gamma):
    e = bytearray(495)
    struct.pack_into("<H", e, 0, 495)
    e[2:2 + len(author)] = author
    struct.pack_into("<6H", e, 367, *date)
    e[379:379 + len(job)] = job
    e[471:474] = bytes(key_rgb)
    struct.pack_into("<4H", e, 474, *aspect, *gamma)
    return bytes(e)


def footer(ext_offset):
    return struct.pack("<II", ext_offset, 0) + b"TRUEVISION-XFILE.\0"


def rows(pic, top_down, right_to_left, depth):
    order = pic if top_down else list(reversed(pic))
    out = bytearray()
    for row in order:
        r = list(reversed(row)) if right_to_left else row
        for (red, green, blue) in r:
            if depth == 24:
                out += bytes((blue, green, red))
            elif depth == 32:
                out += bytes((blue, green, red, 200))
            else:
                out += struct.pack("<H", (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3))
    return bytes(out)


def write(path, data, pic):
    open(path, "wb").write(data)
    open(path + ".rgb", "wb").write(bytes(v for row in pic for px in row for v in px))


def main(out):
    pic = picture()
    write(out + "/topleft.tga", header(2, 24, 0x20) + rows(pic, True, False, 24), pic)
    write(out + "/righttoleft.tga", header(2, 24, 0x30) + rows(pic, True, True, 24), pic)
    write(out + "/bottomright.tga", header(2, 24, 0x10) + rows(pic, False, True, 24), pic)
    full = lambda v: (v >> 3) << 3 | v >> 5
    pic16 = [[(full(r), full(g), full(b)) for (r, g, b) in row] for row in pic]
    write(out + "/rgb16.tga", header(2, 16, 0x20) + rows(pic, True, False, 16), pic16)
    # A colour map of 16-bit entries: every 5-bit level of grey, red, green
    # and blue (128 entries), each pixel an index.
    levels = [(v, v, v) for v in range(32)] + [(v, 0, 0) for v in range(32)] + \
        [(0, v, 0) for v in range(32)] + [(0, 0, v) for v in range(32)]
    cmap = b"".join(struct.pack("<H", r << 10 | g << 5 | b) for (r, g, b) in levels)
    indexes = [[(x + y * W) % len(levels) for x in range(W)] for y in range(H)]
    widen = lambda v: v << 3 | v >> 2
    mapped = [[tuple(widen(c) for c in levels[i]) for i in row] for row in indexes]
    map_header = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, len(levels), 16, 0, 0, W, H, 8, 0x20)
    write(out + "/map16.tga", map_header + cmap + bytes(i for row in indexes for i in row), mapped)
    body = header(2, 24, 0x20, b"made by script\0") + rows(pic, True, False, 24)
    ext = extension(b"Ada Author", b"Job Seven", (2, 29, 2024, 13, 45, 59), (10, 20, 30), (3, 2), (22, 10))
    write(out + "/extension.tga", body + ext + footer(len(body)), pic)
    # RLE: one run packet of 2 * W pixels spans the first two rows.
    flat = [[(9, 99, 199)] * W for _ in range(H)]
    packets = bytearray()
    packets += bytes((0x80 | (2 * W - 1), 199, 99, 9))
    for _ in range(H - 2):
        packets += bytes((0x80 | (W - 1), 199, 99, 9))
    write(out + "/crossing.tga", header(10, 24, 0x20) + bytes(packets), flat)


if __name__ == "__main__":
    main(sys.argv[1])

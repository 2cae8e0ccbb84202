#!/usr/bin/python3
"""Writes a small grey TIFF whose EXIF directory holds a camera maker note
laid out as that maker's cameras write it.

usage: make_makernote_tiff.py STYLE ORDER PAGES OUT
  STYLE  canon    a bare directory, offsets from the TIFF header
         nikon    "Nikon" signature, its own big-endian TIFF header,
                  offsets from that header
         fuji     "FUJIFILM" and the directory's offset, little-endian,
                  offsets from the block's start
         olympus  "OLYMP" signature, offsets from the TIFF header
         plain    no EXIF at all
  ORDER  II or MM, the file's byte order
  PAGES  1, or 2 for a plain page before the one with the maker note
"""
import struct
import sys

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}


def encode(order, typ, values):
    if typ == 2:
        data = values.encode() + b"\0"
        return len(data), data
    if typ in (1, 7):
        return len(values), bytes(values)
    fmt = {3: "H", 4: "I"}.get(typ)
    if fmt:
        return len(values), struct.pack(order + fmt * len(values), *values)
    flat = [x for pair in values for x in pair]
    return len(values), struct.pack(order + "I" * len(flat), *flat)


class Placed:
    """A value already in the file: its count and position."""

    def __init__(self, count, at):
        self.count, self.at = count, at


def directory(order, entries, place, at):
    """A directory at position at, its values after it; place(rel) gives
    the offset stored for a value rel bytes into the block's frame."""
    entries = sorted(entries, key=lambda e: e[0])
    head = struct.pack(order + "H", len(entries))
    values = bytearray()
    body = bytearray()
    base = at + 2 + 12 * len(entries) + 4
    for tag, typ, vals in entries:
        if isinstance(vals, Placed):
            body += struct.pack(order + "HHII", tag, typ, vals.count, vals.at)
            continue
        count, data = encode(order, typ, vals)
        if len(data) > 4:
            field = struct.pack(order + "I", place(base + len(values)))
            values += data
            if len(values) % 2:
                values += b"\0"
        else:
            field = data.ljust(4, b"\0")
        body += struct.pack(order + "HHI", tag, typ, count) + field
    return head + body + b"\0\0\0\0" + values


def maker_note(style, order, at):
    """The maker note's bytes when it starts at file position at."""
    if style == "canon":
        entries = [(0x0001, 3, [16, 2, 0, 4, 0, 0, 0, 0]), (0x0006, 2, "IMG:KTV JPEG"),
                   (0x0007, 2, "Firmware Version 1.0.2"), (0x0009, 2, "Kestrova Tester"),
                   (0x000C, 4, [0x1234567])]
        return directory(order, entries, lambda rel: rel, at)
    if style == "olympus":
        sig = b"OLYMP\0\x02\0"
        entries = [(0x0200, 4, [0, 1, 2]), (0x0201, 3, [2]), (0x0204, 5, [(3, 2)]),
                   (0x0207, 2, "D4029"), (0x0209, 2, "KTV-CAMERA-ID")]
        return sig + directory(order, entries, lambda rel: rel, at + len(sig))
    if style == "nikon":
        sig = b"Nikon\0\x02\x10\0\0"
        inner = b"MM\0\x2a\0\0\0\x08"
        entries = [(0x0001, 7, b"0210"), (0x0002, 3, [0, 400]), (0x0004, 2, "FINE  "),
                   (0x0005, 2, "AUTO        "), (0x0007, 2, "AF-S  ")]
        return sig + inner + directory(">", entries, lambda rel: rel, 8)
    if style == "fuji":
        entries = [(0x0000, 7, b"0130"), (0x1000, 2, "NORMAL "), (0x1001, 3, [3]),
                   (0x1002, 3, [0]), (0x1010, 3, [1])]
        return b"FUJIFILM" + struct.pack("<I", 12) + directory("<", entries, lambda rel: rel, 12)
    raise SystemExit("unknown style " + style)


MAKES = {"canon": ("Canon", "Canon EOS KTV"), "nikon": ("NIKON CORPORATION", "NIKON D1"),
         "fuji": ("FUJIFILM", "X-T1"), "olympus": ("OLYMPUS OPTICAL CO.,LTD", "E-1")}


def main():
    style, tag, pages, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    order = "<" if tag == "II" else ">"
    buf = bytearray(tag.encode() + struct.pack(order + "HI", 42, 0))

    def align():
        if len(buf) % 2:
            buf.append(0)

    def page(make_exif, shade):
        align()
        strip = len(buf)
        buf.extend(bytes((x * 8 + y + shade) & 0xFF for y in range(8) for x in range(8)))
        entries = [(256, 3, [8]), (257, 3, [8]), (258, 3, [8]), (259, 3, [1]), (262, 3, [1]),
                   (273, 4, [strip]), (277, 3, [1]), (278, 3, [8]), (279, 4, [64]),
                   (282, 5, [(72, 1)]), (283, 5, [(72, 1)]), (296, 3, [2])]
        if make_exif and style != "plain":
            make, model = MAKES[style]
            entries += [(271, 2, make), (272, 2, model)]
            align()
            note_at = len(buf)
            note = maker_note(style, order, note_at)
            buf.extend(note)
            align()
            exif_at = len(buf)
            exif = [(33434, 5, [(1, 125)]), (36864, 7, b"0230"), (37500, 7, Placed(len(note), note_at)),
                    (40960, 7, b"0100"), (40961, 3, [1])]
            buf.extend(directory(order, exif, lambda rel: rel, exif_at))
            entries.append((34665, 4, [exif_at]))
        align()
        at = len(buf)
        buf.extend(directory(order, entries, lambda rel: rel, at))
        return at, at + 2 + 12 * len(entries)

    link = 4
    for i in range(pages):
        at, next_link = page(i == pages - 1, 40 * i)
        buf[link:link + 4] = struct.pack(order + "I", at)
        link = next_link
    with open(out, "wb") as f:
        f.write(buf)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes an old-style JPEG TIFF (Compression 6) from a baseline JPEG file:
the JPEG's quantisation and Huffman tables go to the table tags 519, 520
and 521, its restart interval to 515, and its scan data alone to the one strip, with no interchange
stream, as old scanner software wrote them.

usage: make_ojpeg_tiff.py IN.jpg OUT.tif PHOTOMETRIC
"""
import struct
import sys


def segments(data):
    pos = 2
    while pos < len(data):
        assert data[pos] == 0xFF
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        body = data[pos + 4:pos + 2 + length]
        yield marker, body
        pos += 2 + length
        if marker == 0xDA:
            yield None, data[pos:data.rindex(b"\xff\xd9")]
            return


def main():
    data = open(sys.argv[1], "rb").read()
    photometric = int(sys.argv[3])
    qtables, dc, ac = {}, {}, {}
    width = height = 0
    components = []
    scan = b""
    restart = 0
    for marker, body in segments(data):
        if marker == 0xDB:
            while body:
                index = body[0] & 15
                qtables[index] = body[1:65]
                body = body[65:]
        elif marker == 0xC4:
            while body:
                kind, index = body[0] >> 4, body[0] & 15
                total = sum(body[1:17])
                (ac if kind else dc)[index] = body[1:17 + total]
                body = body[17 + total:]
        elif marker == 0xC0:
            height, width = struct.unpack(">HH", body[1:5])
            for k in range(body[5]):
                components.append((body[6 + 3 * k + 1], body[6 + 3 * k + 2]))
        elif marker == 0xDD:
            restart = struct.unpack(">H", body[0:2])[0]
        elif marker == 0xDA:
            selectors = {body[1 + 2 * k]: body[2 + 2 * k] for k in range(body[0])}
        elif marker is None:
            scan = body
    count = len(components)
    # Each component's tables, in the order of the frame.
    comp_ids = sorted(selectors)
    q_list, dc_list, ac_list = [], [], []
    tables = bytearray()
    base = 8

    def place(blob):
        offset = base + len(tables)
        tables.extend(blob)
        if len(tables) % 2:
            tables.append(0)
        return offset

    for k, (sampling, qindex) in enumerate(components):
        q_list.append(place(qtables[qindex]))
        sel = selectors[comp_ids[k]]
        dc_list.append(place(dc[sel >> 4]))
        ac_list.append(place(ac[sel & 15]))
    strip_offset = base + len(tables)
    body = bytes(tables) + scan
    if len(body) % 2:
        body += b"\0"
    entries = []

    def entry(tag, kind, values):
        entries.append((tag, kind, values))

    bits_offset = base + len(body)
    extra = bytearray()
    # Arrays of more than one value that do not fit in the entry.
    def array(kind, values):
        nonlocal extra
        offset = bits_offset + len(extra)
        fmt = "<H" if kind == 3 else "<I"
        for v in values:
            extra.extend(struct.pack(fmt, v))
        return offset

    entry(256, 4, [width])
    entry(257, 4, [height])
    entry(258, 3, [8] * count)
    entry(259, 3, [6])
    entry(262, 3, [photometric])
    entry(273, 4, [strip_offset])
    entry(277, 3, [count])
    entry(278, 4, [height])
    entry(279, 4, [len(scan)])
    entry(512, 3, [1])
    if restart:
        entry(515, 3, [restart])
    entry(519, 4, q_list)
    entry(520, 4, dc_list)
    entry(521, 4, ac_list)
    if photometric == 6:
        h, v = components[0][0] >> 4, components[0][0] & 15
        entry(530, 3, [h, v])
    out_entries = []
    for tag, kind, values in entries:
        size = 2 if kind == 3 else 4
        if size * len(values) <= 4:
            raw = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values).ljust(4, b"\0")
            out_entries.append(struct.pack("<HHI", tag, kind, len(values)) + raw)
        else:
            out_entries.append(struct.pack("<HHII", tag, kind, len(values), array(kind, values)))
    ifd_offset = bits_offset + len(extra)
    ifd = struct.pack("<H", len(out_entries)) + b"".join(out_entries) + struct.pack("<I", 0)
    with open(sys.argv[2], "wb") as f:
        f.write(b"II" + struct.pack("<HI", 42, ifd_offset) + body + bytes(extra) + ifd)


main()

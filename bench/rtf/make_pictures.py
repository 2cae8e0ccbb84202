#!/usr/bin/python3
"""Writes an RTF of N inline PNG pictures of 408 x 408 pixels of noise (about
500 KB each, hex-encoded): make_pictures.py FILE N."""
import random, struct, sys, zlib

def png(width, height, seed):
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")

with open(sys.argv[1], "w") as out:
    out.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n")
    for i in range(int(sys.argv[2])):
        data = png(408, 408, i).hex()
        out.write("\\pard Picture %d: {\\*\\shppict{\\pict\\pngblip\\picwgoal2880\\pichgoal2880\n" % i)
        for at in range(0, len(data), 128):
            out.write(data[at:at + 128] + "\n")
        out.write("}}\\par\n")
    out.write("}")

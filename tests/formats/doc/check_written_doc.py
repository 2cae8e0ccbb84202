#!/usr/bin/python3
"""Checks a DOC file that our writer made, with python3-olefile and struct:
only the streams "1Table", "WordDocument" and "Data", nFib 0x00C1, the flags
word, fcMin 0x800, and story lengths that add up to the text. Prints "ok"
or what differs; unused directory entries must be empty."""
import struct
import sys

import olefile

path = sys.argv[1]
ole = olefile.OleFileIO(path)
names = sorted("/".join(entry) for entry in ole.listdir())
problems = []
if names not in (["1Table", "WordDocument"], ["1Table", "Data", "WordDocument"]):
    problems.append("streams %r" % names)
main = ole.openstream("WordDocument").read()
ident, nfib = struct.unpack_from("<HH", main, 0)
flags = struct.unpack_from("<H", main, 10)[0]
fc_min, fc_mac = struct.unpack_from("<ii", main, 24)
lengths = struct.unpack_from("<8i", main, 76)
if ident != 0xA5EC or nfib != 0x00C1:
    problems.append("ident %#x nfib %#x" % (ident, nfib))
if flags & ~0x0008 != 0x12F0:
    problems.append("flags %#x" % flags)
if fc_min != 0x800:
    problems.append("fcMin %#x" % fc_min)
stories = sum(lengths)
closing = 1 if any(lengths[1:]) else 0
if (fc_mac - fc_min) // 2 != stories + closing:
    problems.append("text %d characters, stories %r" % ((fc_mac - fc_min) // 2, lengths))
text = main[fc_min:fc_mac].decode("utf-16-le")
if lengths[0] and text[lengths[0] - 1] not in "\r\x07\x0c":
    problems.append("main text ends with %r" % text[lengths[0] - 1])
with open(path, "rb") as f:
    raw = f.read()
sector = 1 << struct.unpack_from("<H", raw, 30)[0]
first_dir = struct.unpack_from("<I", raw, 48)[0]
directory = raw[sector * (first_dir + 1):sector * (first_dir + 2)]
for i in range(len(directory) // 128):
    name_size, kind = struct.unpack_from("<HB", directory, 128 * i + 64)
    if name_size > 64 or (kind == 0 and directory[128 * i:128 * i + 68] != bytes(68)):
        problems.append("directory entry %d: name size %d, type %d" % (i, name_size, kind))
print("ok" if not problems else "; ".join(problems))

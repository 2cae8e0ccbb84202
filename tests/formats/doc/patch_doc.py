#!/usr/bin/python3
"""Writes a copy of a DOC with one field of its FIB changed, through
python3-olefile (the stream is written back at the same length).
Usage: patch_doc.py IN OUT nfib|encrypted|tablestream
  nfib         the version becomes 0x0068 (Word 95)
  encrypted    the encryption flag is set
  tablestream  the table-stream flag is cleared (the file names "0Table")"""
import shutil
import struct
import sys

import olefile


def main():
    source, target, change = sys.argv[1:4]
    shutil.copy(source, target)
    ole = olefile.OleFileIO(target, write_mode=True)
    word = bytearray(ole.openstream("WordDocument").read())
    if change == "nfib":
        struct.pack_into("<H", word, 2, 0x0068)
    elif change == "encrypted":
        word[11] |= 0x01
    elif change == "tablestream":
        word[11] &= 0xFF & ~0x02
    else:
        raise SystemExit("unknown change " + change)
    ole.write_stream("WordDocument", bytes(word))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

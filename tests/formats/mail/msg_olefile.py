#!/usr/bin/python3
"""Reads an Outlook message file with olefile and prints, as JSON, its
subject (8-bit text decoded in the code page the message names:
PidTagMessageCodepage, else PidTagInternetCodepage, else cp1252) and for each
attachment storage the first non-blank long file name, else short file name.

  msg_olefile.py FILE
"""
import json
import struct
import sys

import olefile


def code_page(ole):
    data = ole.openstream("__properties_version1.0").read()
    found = {}
    for at in range(32, len(data) - 15, 16):
        kind, ident = struct.unpack_from("<HH", data, at)
        if kind == 0x0003 and ident in (0x3FFD, 0x3FDE):
            found[ident] = struct.unpack_from("<i", data, at + 8)[0]
    return found.get(0x3FFD) or found.get(0x3FDE) or 1252


def codec(cp):
    names = {20127: "ascii", 28591: "latin-1", 65001: "utf-8"}
    name = names.get(cp, "cp%d" % cp)
    try:
        "".encode(name)
        return name
    except LookupError:
        return "cp1252"


def text(ole, prefix, ident, cp):
    for kind in ("001F", "001E"):
        name = "%s__substg1.0_%04X%s" % (prefix, ident, kind)
        if not ole.exists(name):
            continue
        data = ole.openstream(name).read()
        value = data.decode("utf-16-le" if kind == "001F" else codec(cp), "replace")
        value = value.rstrip("\0")
        if value.strip():
            return value
    return ""


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    cp = code_page(ole)
    names = []
    for entry in sorted(e[0] for e in ole.listdir(streams=False, storages=True) if len(e) == 1):
        if entry.startswith("__attach_version1.0_"):
            prefix = entry + "/"
            names.append(text(ole, prefix, 0x3707, cp) or text(ole, prefix, 0x3704, cp))
    json.dump({"subject": text(ole, "", 0x0037, cp), "attachments": names}, sys.stdout)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes an Outlook message file as [MS-OXMSG] lays it out, through
libgsf's compound-file writer.

  make_msg.py -o OUT [--subject S] [--body TEXT] [--html TEXT] [--rtf-example]
              [--recipient NAME=ADDRESS ...] [--attach NAME=PATH ...] [--embedded SUBJECT]
              [--unicode] [--codepage N] [--blank-names] [--terminated]

--unicode   texts as UTF-16 (PtypString); 8-bit (PtypString8, cp1252) otherwise
--codepage  the message's code page (PidTagMessageCodepage, 65001 by default);
            with a value other than 65001 the 8-bit texts are in that code page
--blank-names  attachment names only as UTF-16 (long and 8.3 name), each after
            a blank 8-bit stream of the same property, and no display name
--embedded  an attachment holding an embedded message with that subject and a body
--terminated  every text stream ends with a terminating zero character
"""
import argparse
import struct
import sys

import gi
gi.require_version("Gsf", "1")
from gi.repository import Gsf  # noqa: E402

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from make_tnef import RTF_EXAMPLE  # noqa: E402

PT_LONG, PT_BOOLEAN, PT_SYSTIME = 0x0003, 0x000B, 0x0040
PT_STRING8, PT_UNICODE, PT_BINARY, PT_OBJECT = 0x001E, 0x001F, 0x0102, 0x000D


class Store:
    """The properties of one storage: value streams and the properties stream."""

    terminated = False

    def __init__(self, unicode, codepage="cp1252"):
        self.unicode = unicode
        self.codepage = codepage
        self.streams = []   # (name, bytes)
        self.entries = []   # 16-byte entries
        self.children = []  # (name, Store)

    def text(self, ident, value):
        if self.unicode:
            data, kind, extra = value.encode("utf-16-le"), PT_UNICODE, 2
        else:
            data, kind, extra = value.encode(self.codepage), PT_STRING8, 1
        if Store.terminated:
            data, extra = data + b"\0" * extra, 0
        self.var(ident, kind, data, len(data) + extra)

    def wide(self, ident, value):
        self.var(ident, PT_UNICODE, value.encode("utf-16-le"), 2 * len(value) + 2)

    def binary(self, ident, data):
        self.var(ident, PT_BINARY, data, len(data))

    def var(self, ident, kind, data, size):
        self.streams.append(("__substg1.0_%04X%04X" % (ident, kind), data))
        self.entries.append(struct.pack("<HHIII", kind, ident, 6, size, 0))

    def fixed(self, ident, kind, slot):
        self.entries.append(struct.pack("<HHI", kind, ident, 6) + slot.ljust(8, b"\0"))

    def write(self, out, header):
        for name, data in self.streams:
            s = out.new_child(name, False)
            s.write(data)
            s.close()
        for name, child in self.children:
            sub = out.new_child(name, True)
            child.write(sub, child.header)
            sub.close()
        s = out.new_child("__properties_version1.0", False)
        s.write(header + b"".join(self.entries))
        s.close()


def message(args, subject, body, unicode, embedded):
    encoding = "cp%d" % args.codepage if args.codepage != 65001 else "cp1252"
    m = Store(unicode, encoding)
    m.text(0x001A, "IPM.Note")
    m.text(0x0037, subject)
    m.text(0x0C1A, "Sender Person")
    m.text(0x0042, "Sender Person")
    m.text(0x0065, "sender@example.org")
    m.text(0x0C1E, "SMTP")
    m.text(0x0C1F, "sender@example.org")
    m.text(0x1000, body)
    if args.html and not embedded:
        m.binary(0x1013, args.html.encode("utf-8"))
    if args.rtf_example and not embedded:
        m.binary(0x1009, RTF_EXAMPLE)
    m.fixed(0x0017, PT_LONG, struct.pack("<I", 2))
    m.fixed(0x0039, PT_SYSTIME, struct.pack("<Q", 133000000000000000))
    m.fixed(0x3FFD, PT_LONG, struct.pack("<I", args.codepage))
    recipients = args.recipient if not embedded else []
    names = [r.split("=", 1)[0] for r in recipients]
    if names:
        m.text(0x0E04, "; ".join(names))
    for i, r in enumerate(recipients):
        name, address = r.split("=", 1)
        s = Store(unicode, encoding)
        s.text(0x3001, name)
        s.text(0x3003, address)
        s.text(0x39FE, address)
        s.text(0x3002, "SMTP")
        s.fixed(0x0C15, PT_LONG, struct.pack("<I", 1))
        s.header = b"\0" * 8
        m.children.append(("__recip_version1.0_#%08X" % i, s))
    attachments = args.attach if not embedded else []
    for i, a in enumerate(attachments):
        name, path = a.split("=", 1)
        s = Store(unicode, encoding)
        if args.blank_names:
            for ident, value in ((0x3707, name), (0x3704, name[:8])):
                s.var(ident, PT_STRING8, b"\0", 1)
                s.wide(ident, value)
        else:
            s.text(0x3704, name[:8])
            s.text(0x3707, name)
            s.text(0x3001, name)
        s.binary(0x3701, open(path, "rb").read())
        s.fixed(0x3705, PT_LONG, struct.pack("<I", 1))
        s.header = b"\0" * 8
        m.children.append(("__attach_version1.0_#%08X" % i, s))
    count = len(attachments)
    if args.embedded and not embedded:
        s = Store(unicode, encoding)
        s.text(0x3001, args.embedded)
        s.fixed(0x3705, PT_LONG, struct.pack("<I", 5))
        s.header = b"\0" * 8
        inner = message(args, args.embedded, "Inside " + args.embedded, unicode, True)
        inner.header = b"\0" * 8 + struct.pack("<IIII", 0, 0, 0, 0)
        s.children.append(("__substg1.0_3701000D", inner))
        s.entries.append(struct.pack("<HHIII", PT_OBJECT, 0x3701, 6, 0xFFFFFFFF, 0))
        m.children.append(("__attach_version1.0_#%08X" % count, s))
        count += 1
    m.header = b"\0" * 8 + struct.pack("<IIII", len(recipients), count, len(recipients), count) + b"\0" * 8
    return m


def main():
    p = argparse.ArgumentParser()
    p.add_argument("-o", required=True)
    p.add_argument("--subject", default="Test message")
    p.add_argument("--body", default="Hello from the message body.\r\n")
    p.add_argument("--html")
    p.add_argument("--rtf-example", action="store_true")
    p.add_argument("--recipient", action="append", default=[])
    p.add_argument("--attach", action="append", default=[])
    p.add_argument("--embedded")
    p.add_argument("--unicode", action="store_true")
    p.add_argument("--codepage", type=int, default=65001)
    p.add_argument("--blank-names", action="store_true")
    p.add_argument("--terminated", action="store_true")
    args = p.parse_args()
    Store.terminated = args.terminated
    m = message(args, args.subject, args.body, args.unicode, False)
    out = Gsf.OutputStdio.new(args.o)
    ole = Gsf.OutfileMSOle.new(out)
    m.write(ole, m.header)
    ole.close()



if __name__ == "__main__":
    main()

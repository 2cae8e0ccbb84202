#!/usr/bin/python3
"""Writes a TNEF container (winmail.dat) as [MS-OXTNEF] lays it out.

  make_tnef.py -o OUT [--subject S] [--body TEXT] [--html TEXT] [--rtf-example | --rtf-mela TEXT]
               [--attach NAME=PATH ...] [--long-names | --wide-names] [--named] [--multi]
               [--no-data N] [--data-first] [--bad-kind] [--huge-count] [--truncate BYTES]

--attach NAME=PATH  an attachment named NAME with the bytes of PATH
--long-names        the names go into ATTACH_LONG_FILENAME; the title gets an 8.3 name
--wide-names        the same, ATTACH_LONG_FILENAME as UTF-16 with its terminating zero
--named             named properties (by number and by name) in the message's list
--multi             a multi-valued 8-bit text (three values) and 32-bit integer (two)
--no-data N         attachment N (from 1) has no data record
--data-first        an attachment data record before any attachment starts
--bad-kind          a named property of kind 2 in the first attachment's list
--huge-count        the message's property list claims 0xFFFFFFFF properties
--truncate BYTES    the file is cut after BYTES bytes
"""
import argparse
import struct
import sys

SIGNATURE = 0x223E9F78
LVL_MESSAGE, LVL_ATTACHMENT = 1, 2

# The compressed RTF of the worked example of [MS-OXRTFCP]:
# "{\rtf1\ansi\ansicpg1252\pard hello world}\r\n".
RTF_EXAMPLE = bytes.fromhex(
    "2d0000002b0000004c5a4675f1c5c7a703000a00726370673132354232"
    "0af32068656c0900206277 05b06c647d0a800fa0".replace(" ", ""))
RTF_EXAMPLE_TEXT = b"{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"
PS_PUBLIC_STRINGS = bytes.fromhex("2903020000000000c000000000000046")


def attribute(level, ident, data):
    return struct.pack("<BII", level, ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def prop_fixed(tag, data):
    return struct.pack("<I", tag) + pad(data)


def prop_var(tag, values):
    out = struct.pack("<II", tag, len(values))
    for v in values:
        out += struct.pack("<I", len(v)) + pad(v)
    return out


def prop_list(props, count=None):
    return struct.pack("<I", len(props) if count is None else count) + b"".join(props)


def tnef_date(y, mo, d, h, mi, s, weekday):
    return struct.pack("<7H", y, mo, d, h, mi, s, weekday)


def short_name(name, number):
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    stem = "".join(c for c in base.upper() if c.isalnum())[:6] or "FILE"
    return "%s~%d%s" % (stem, number, "." + ext.upper()[:3] if ext else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--subject")
    ap.add_argument("--body")
    ap.add_argument("--html")
    ap.add_argument("--rtf-example", action="store_true")
    ap.add_argument("--rtf-mela")
    ap.add_argument("--attach", action="append", default=[])
    ap.add_argument("--long-names", action="store_true")
    ap.add_argument("--wide-names", action="store_true")
    ap.add_argument("--named", action="store_true")
    ap.add_argument("--multi", action="store_true")
    ap.add_argument("--no-data", type=int, default=0)
    ap.add_argument("--data-first", action="store_true")
    ap.add_argument("--bad-kind", action="store_true")
    ap.add_argument("--huge-count", action="store_true")
    ap.add_argument("--truncate", type=int)
    a = ap.parse_args()
    wide = a.wide_names
    a.long_names = a.long_names or wide

    out = struct.pack("<IH", SIGNATURE, 0x0102)
    out += attribute(LVL_MESSAGE, 0x00089006, struct.pack("<I", 0x00010000))
    out += attribute(LVL_MESSAGE, 0x00069007, struct.pack("<II", 1252, 0))
    out += attribute(LVL_MESSAGE, 0x00078008, b"IPM.Microsoft Mail.Note\0")
    if a.subject is not None:
        out += attribute(LVL_MESSAGE, 0x00018004, a.subject.encode("cp1252") + b"\0")
    out += attribute(LVL_MESSAGE, 0x00038005, tnef_date(2024, 3, 14, 15, 9, 26, 4))
    if a.body is not None:
        out += attribute(LVL_MESSAGE, 0x0002800C, a.body.encode("cp1252"))

    props = []
    if a.html is not None:
        props.append(prop_var(0x10130102, [a.html.encode("utf-8")]))
    if a.rtf_example:
        props.append(prop_var(0x10090102, [RTF_EXAMPLE]))
    elif a.rtf_mela is not None:
        raw = a.rtf_mela.encode("cp1252")
        props.append(prop_var(0x10090102, [struct.pack("<4I", len(raw) + 12, len(raw), 0x414C454D, 0) + raw]))
    if a.named:
        props.append(struct.pack("<I", 0x80000003) + PS_PUBLIC_STRINGS + struct.pack("<II", 0, 0x8501)
                     + struct.pack("<i", 42))
        name = "Keyword".encode("utf-16-le")[:10]  # 10 bytes: two bytes of padding follow
        props.append(struct.pack("<I", 0x8001001F) + PS_PUBLIC_STRINGS + struct.pack("<II", 1, len(name))
                     + pad(name) + struct.pack("<II", 1, 10) + pad("named".encode("utf-16-le")))
    if a.multi:
        props.append(prop_var(0x3A58101E, [b"one\0", b"three\0", b"fifteen\0"]))
        props.append(struct.pack("<II", 0x60011003, 2) + struct.pack("<ii", 7, -9))
    props.append(prop_fixed(0x00170003, struct.pack("<i", 2)))
    if a.huge_count:
        out += attribute(LVL_MESSAGE, 0x00069003, prop_list(props, 0xFFFFFFFF))
    elif props:
        out += attribute(LVL_MESSAGE, 0x00069003, prop_list(props))

    if a.data_first:
        out += attribute(LVL_ATTACHMENT, 0x0006800F, b"orphan data")
    for number, spec in enumerate(a.attach, 1):
        name, _, path = spec.partition("=")
        with open(path, "rb") as f:
            data = f.read()
        rend = struct.pack("<HIHHI", 1, 0xFFFFFFFF, 0, 0, 0)
        out += attribute(LVL_ATTACHMENT, 0x00069002, rend)
        title = short_name(name, number) if a.long_names else name
        out += attribute(LVL_ATTACHMENT, 0x00018010, title.encode("cp1252", "replace") + b"\0")
        if number != a.no_data:
            out += attribute(LVL_ATTACHMENT, 0x0006800F, data)
        aprops = [prop_fixed(0x37050003, struct.pack("<i", 1))]
        if wide:
            aprops.append(prop_var(0x3707001F, [(name + "\0").encode("utf-16-le")]))
        elif a.long_names:
            aprops.append(prop_var(0x3707001E, [name.encode("cp1252", "replace") + b"\0"]))
        if a.bad_kind and number == 1:
            aprops.append(struct.pack("<I", 0x80050003) + PS_PUBLIC_STRINGS + struct.pack("<I", 2))
        out += attribute(LVL_ATTACHMENT, 0x00069005, prop_list(aprops))

    if a.truncate is not None:
        out = out[:a.truncate]
    with open(a.output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    sys.exit(main())

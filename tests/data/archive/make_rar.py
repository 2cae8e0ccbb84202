#!/usr/bin/python3
"""Writes small RAR 4 and RAR 5 archives with stored members, from the
published layouts of both formats (no RAR compressor exists on Debian).

usage: make_rar.py OUT_DIR            the test archives:
         rar4.rar, rar5.rar            a folder, a member in it, a Unicode
                                       name, a larger member and "../evil.txt"
         rar4-encrypted.rar, rar5-encrypted.rar
                                       one plain and one encrypted member
       make_rar.py --bench FILE MB     one RAR 5 of about MB megabytes
"""
import hashlib
import os
import struct
import sys
import zlib

DOS_TIME = ((2021 - 1980) << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (30 << 5) | 10
UNIX_TIME = 1623760210


def sample_members():
    big = b"".join(hashlib.sha256(i.to_bytes(4, "little")).digest() for i in range(10000))
    return [
        ("folder", None),
        ("folder/inner.txt", b"inside the folder\n"),
        ("hello.txt", b"hello, world\n"),
        ("\u0434\u0430\u043d\u043d\u044b\u0435-\u00fc.txt", "Unicode name \u00fc\n".encode()),
        ("big.bin", big),
        ("../evil.txt", b"must not leave the target folder\n"),
    ]


# RAR 4 ---------------------------------------------------------------------

def rar4_block(head_type, flags, body):
    head = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head


def rar4_name(name):
    """The ASCII name, and for others the two-byte encoded Unicode form."""
    plain = name.encode("ascii", "replace")
    if plain.decode("ascii") == name:
        return plain, 0
    units = name.encode("utf-16-le")
    encoded = bytearray([0])  # high byte, unused by the two-byte form
    for i in range(0, len(units), 8):
        chunk = units[i:i + 8]
        encoded.append(0xAA)  # four two-byte characters
        encoded += chunk
    return plain + b"\0" + bytes(encoded), 0x200


def rar4_member(name, data, encrypted=False):
    raw, flags = rar4_name(name.replace("/", "\\"))
    flags |= 0x8000
    if data is None:
        flags |= 0xE0
        packed, size, crc, attr = b"", 0, 0, 0x10
    else:
        size, crc, attr = len(data), zlib.crc32(data), 0x20
        packed = data
        if encrypted:
            flags |= 0x04
            packed = os.urandom((len(data) + 15) // 16 * 16)
    body = struct.pack("<IIBIIBBHI", len(packed), size, 2, crc, DOS_TIME, 29, 0x30, len(raw), attr) + raw
    return rar4_block(0x74, flags, body) + packed


def rar4(members, encrypted_names=()):
    out = b"Rar!\x1a\x07\x00" + rar4_block(0x73, 0, bytes(6))
    for name, data in members:
        out += rar4_member(name, data, name in encrypted_names)
    return out + rar4_block(0x7B, 0x4000, b"")


# RAR 5 ---------------------------------------------------------------------

def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def rar5_block(head_type, head_flags, fields, extra=b"", data=None):
    """A header; file headers carry a data area (empty for folders)."""
    body = vint(head_type) + vint(head_flags | (0x1 if extra else 0) | (0x2 if data is not None else 0))
    if extra:
        body += vint(len(extra))
    if data is not None:
        body += vint(len(data))
    body += fields + extra
    sized = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(sized)) + sized + (data or b"")


def rar5_member(name, data, encrypted=False):
    raw = name.encode()
    if data is None:
        fields = vint(0x1 | 0x2) + vint(0) + vint(0o40755) + struct.pack("<I", UNIX_TIME)
        fields += vint(0) + vint(1) + vint(len(raw)) + raw
        return rar5_block(2, 0, fields, data=b"")
    extra, packed = b"", data
    if encrypted:
        record = vint(1) + vint(0) + vint(0) + bytes([15]) + os.urandom(32)
        extra = vint(len(record)) + record
        packed = os.urandom((len(data) + 15) // 16 * 16)
    fields = vint(0x2 | 0x4) + vint(len(data)) + vint(0o100644) + struct.pack("<II", UNIX_TIME, zlib.crc32(data))
    fields += vint(0) + vint(1) + vint(len(raw)) + raw
    return rar5_block(2, 0, fields, extra, packed)


def rar5(members, encrypted_names=()):
    out = b"Rar!\x1a\x07\x01\x00" + rar5_block(1, 0, vint(0))
    for name, data in members:
        out += rar5_member(name, data, name in encrypted_names)
    return out + rar5_block(5, 0, vint(0))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--bench":
        megabytes = int(sys.argv[3])
        block = os.urandom(1 << 20)
        members = [(f"part{i:03}.bin", block[i:] + block[:i]) for i in range(megabytes)]
        with open(sys.argv[2], "wb") as f:
            f.write(rar5(members))
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    members = sample_members()
    secret = [("plain.txt", b"not encrypted\n"), ("secret.txt", b"encrypted data\n")]
    for name, data in (("rar4.rar", rar4(members)), ("rar5.rar", rar5(members)),
                       ("rar4-encrypted.rar", rar4(secret, {"secret.txt"})),
                       ("rar5-encrypted.rar", rar5(secret, {"secret.txt"}))):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

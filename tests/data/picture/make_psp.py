#!/usr/bin/python3
"""Writes the Paint Shop Pro fixtures of the picture tests: psp5_rle.psp
(24-bit, run-length, a 5 x 4 layer at (2, 3) of an 8 x 8 image, a channel
of another type before its colours), psp5_lz77.psp (24-bit, deflate, four
channels: alpha from the composite channel), psp3_palette.psp (version 3,
8-bit palette, uncompressed, 100 pixels per centimetre).
Pixels of the layer: red = 40 x + 1, green = 30 y + 2, blue = x + y + 3."""
import struct, zlib

def block(version, ident, body):
    head = b'~BK\0' + struct.pack('<H', ident)
    if version == 3:
        head += struct.pack('<I', len(body))
    return head + struct.pack('<I', len(body)) + body

def rle(data):
    out = b''
    for i in range(0, len(data), 100):
        part = data[i:i + 100]
        out += bytes([len(part)]) + part
    return out

def attributes(version, w, h, compression, depth, greyscale=0, resolution=72.0, unit=1):
    body = struct.pack('<IIdBHHHIBIIHI', w, h, resolution, unit, compression, depth, 1, 0, greyscale, 0, 0, 1, 0)
    if version >= 4:
        body = struct.pack('<I', len(body) + 4) + body
    return block(version, 0, body)

def channel(version, compression, data, ctype):
    packed = {0: data, 1: rle(data), 2: zlib.compress(data)}[compression]
    body = struct.pack('<IIHH', len(packed), len(data), 0, ctype) + packed
    if version >= 4:
        body = struct.pack('<I', 16) + body
    return block(version, 5, body)

def layer(version, rect, channels):
    info = bytearray(115)
    info[0] = 0 if version == 3 else 1
    struct.pack_into('<iiii', info, 1, *rect)
    struct.pack_into('<iiii', info, 17, *rect)
    if version == 3:
        body = b'layer'.ljust(256, b'\0') + bytes(info) + struct.pack('<HH', 1, len(channels))
    else:
        name = b'layer'
        chunk = struct.pack('<H', len(name)) + name + bytes(info)
        body = struct.pack('<I', len(chunk) + 4) + chunk + struct.pack('<IHH', 8, 1, len(channels))
    return block(version, 4, body + b''.join(channels))

def header(version):
    return b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', version, 0)

def plane(w, h, f):
    return bytes(f(x, y) & 255 for y in range(h) for x in range(w))

w, h = 5, 4
red, green, blue = (plane(w, h, lambda x, y: 40 * x + 1), plane(w, h, lambda x, y: 30 * y + 2),
                    plane(w, h, lambda x, y: x + y + 3))
alpha = plane(w, h, lambda x, y: 50 * y + 10 * x)
rect = (2, 3, 2 + w, 3 + h)
for name, compression, extra in [('psp5_rle.psp', 1, False), ('psp5_lz77.psp', 2, True)]:
    chans = [channel(5, compression, b'\xff' * 7, 9)] if not extra else []
    chans += [channel(5, compression, red, 1), channel(5, compression, green, 2), channel(5, compression, blue, 3)]
    if extra:
        chans.append(channel(5, compression, alpha, 0))
    open(name, 'wb').write(header(5) + attributes(5, 8, 8, compression, 24) + block(5, 3, layer(5, rect, chans)))

palette = struct.pack('<I', 4) + bytes([255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 9, 8, 7, 0])
pixels = plane(6, 3, lambda x, y: (x + y) % 4)
open('psp3_palette.psp', 'wb').write(header(3) + attributes(3, 6, 3, 0, 8, resolution=100.0, unit=2) +
                                     block(3, 2, palette) +
                                     block(3, 3, layer(3, (0, 0, 6, 3), [channel(3, 0, pixels, 0)])))

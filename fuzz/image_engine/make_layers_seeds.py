#!/usr/bin/python3
# Writes the seeds of fuzz_imgengine_layers: small layers files holding
# every layer kind, the image layer in the raw and the zlib form, with and
# without the background layer.
import struct, sys, zlib, os

def i32(v): return struct.pack('<i', v)
def real(v): return struct.pack('<d', v)
def wide(t): return i32(len(t)) + t.encode('utf-16-le')
def font(): return wide('Arial') + b'\x01' + i32(0) + i32(-13) + b'\x00'
def shadow(): return b'\x01' + real(3) + real(2) + real(2) + i32(100) + b'\x00\x00\x00'

def common(kind, name):
    c = i32(11450) + i32(kind) + bytes(range(16)) + i32(8) + i32(6) + b'\x01\x01\x01' + i32(255)
    c += real(1) + real(1) + i32(1) + i32(2) + i32(0) * 4 + b'\x00\x00' + b'\x00' + i32(2) + b'ud'
    c += wide(name) + wide('hint') + wide('') + b'\x00\x00\x00' + real(0) + real(0.5) + real(0.5) + b'\x00'
    c += i32(0) + b'\x00' + i32(0) + b'\x00\x01' + real(0) + i32(0) + i32(0) + i32(1) + i32(0xFFFFFF) + i32(0x1FFFFFFF)
    c += b'\x00' + shadow() + shadow() + i32(0) + i32(0) + b'\x00' + i32(255) + i32(255) + i32(0) + b'\x00'
    return c + b'\x00\x00\x00' + real(0)

def raw_bitmap():
    b = b'TIEBITMAPRAW' + i32(0) + i32(0) + i32(2) + i32(2) + b'\x05' + b'\x01' + i32(0) + real(0) + real(0)
    b += i32(0) * 4 + b'\x00' + i32(0) + i32(32)
    b += bytes([1, 2, 3, 4, 5, 6, 0, 0]) * 2
    return b + b'\x01' + bytes([255, 128]) * 2 + b'\x00'

def image(fmt):
    data = raw_bitmap()
    if fmt == -1: data = zlib.compress(data)
    k = bytes(24) + b'\x00\x00' + b'\x01' + i32(fmt) + i32(len(data)) + data
    return k

def kinds(fmt):
    return [
        (0, image(fmt)),
        (1, b'\x05' + i32(0)),
        (2, i32(0) + i32(1) + i32(0) + font() + wide('L') + b'\x00\x00\x00\x00' + i32(20) + b'\x00\x01'
            + real(0) * 3 + b'\x00' + real(1) + real(1) + real(7) + real(5) + i32(0) * 4),
        (3, i32(3) + real(0) + real(0) + real(500) + real(1000) + real(1000) + real(0) + b'\x01\x01'),
        (4, wide('Δ text') + wide('') + b'\x00' + b'\x00' + font() + b'\x00\x00\x00\x00' + b'\x01'
            + real(0) + real(0) + b'\x00' + real(0) + real(0) + real(0)),
        (5, font() + wide('45') + i32(1) + b'\x00' + i32(0) * 6 + real(0) * 5 + i32(0) * 4 + real(45)),
    ]

def layers_file(fmt, layer0=True):
    records = b''
    items = kinds(fmt)
    for kind, part in items:
        body = common(kind, 'layer %d' % kind) + part
        records += i32(len(body) + 4) + body
    head = b'REDORIVLAYERS' + i32(11450) + i32(fmt) + i32(len(items))
    head += i32(8) + i32(6) + wide('seed') + (b'\x01' if layer0 else b'\x00') + b'\x00'
    return head + records

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'layers')
os.makedirs(out, exist_ok=True)
for name, data in [('raw.ien', layers_file(-2)), ('zlib.ien', layers_file(-1)), ('nobackground.ien', layers_file(-2, False))]:
    with open(os.path.join(out, name), 'wb') as f: f.write(data)

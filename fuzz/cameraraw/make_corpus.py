#!/usr/bin/python3
"""Rebuilds the seed corpus: small CRW containers in both byte orders with
text, number and date records, a maker note, nested heaps and two JPEG
thumbnails (made by ImageMagick)."""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def jpeg(width, height):
    with tempfile.NamedTemporaryFile(suffix='.jpg') as f:
        subprocess.run(['convert', 'rose:', '-resize', f'{width}x{height}!', '-quality', '60', f.name], check=True)
        return open(f.name, 'rb').read()


def heap(records, order):
    """records: (tag, bytes) or (tag, list) for a sub-heap."""
    data, table = b'', []
    for tag, value in records:
        body = heap(value, order) if isinstance(value, list) else value
        table.append((tag, len(body), len(data)))
        data += body
    out = data + struct.pack(order + 'H', len(table))
    for tag, size, offset in table:
        out += struct.pack(order + 'HII', tag, size, offset)
    return out + struct.pack(order + 'I', len(data))


def crw(records, little):
    order = '<' if little else '>'
    return (b'II' if little else b'MM') + struct.pack(order + 'I', 14) + b'HEAPCCDR' + heap(records, order)


def main():
    small, large = jpeg(16, 12), jpeg(40, 30)
    for little in (True, False):
        o = '<' if little else '>'
        records = [
            (0x0805, b'A picture\0'),
            (0x080A, b'Canon\0EOS 10D\0'),
            (0x101C, struct.pack(o + 'H', 100)),
            (0x1029, struct.pack(o + '3H', 0, 1600, 0)),
            (0x102A, struct.pack(o + '4H', 1, 2, 3, 4)),
            (0x180E, struct.pack(o + 'I', 1600000000)),
            (0x1810, struct.pack(o + '2I', 3072, 2048)),
            (0x1818, struct.pack('<3f', 0, 7, 4)),
            (0x300A, [(0x2007, large), (0x3004, [(0x2008, small)])]),
        ]
        name = 'le.crw' if little else 'be.crw'
        open(os.path.join(HERE, 'corpus', name), 'wb').write(crw(records, little))


if __name__ == '__main__':
    main()

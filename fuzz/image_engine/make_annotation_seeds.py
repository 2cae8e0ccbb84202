#!/usr/bin/env python3
"""Seeds for fuzz_imgengine_annotations: imaging-annotation buffers (TIFF tag
32932) laid out from the format's description: header, default named blocks,
then mark attributes (type 5) each followed by its named blocks (type 6)."""
import os
import struct
import sys


def named(block_type, name, data):
    return struct.pack('<II', block_type, 12) + name.ljust(8, b'\0') + struct.pack('<I', len(data)) + data


def attributes(mark, bounds, colour=0x0000FF, highlight=0, line=2, font_height=120):
    a = struct.pack('<I4iIIIIIII', mark, *bounds, colour, 0xFFFFFF, highlight, 0, line, 0, 0)
    a += struct.pack('<i', font_height)
    a = a.ljust(164, b'\0')
    return a[:76] + b'Arial'.ljust(32, b'\0') + a[108:]


def mark(m):
    return struct.pack('<II', 5, 164) + m


def buffer(*marks, fmt=1):
    out = struct.pack('<II', 0, fmt)
    out += named(2, b'OiGroup', b'0\0') + named(2, b'OiIndex', b'1\0')
    for m in marks:
        out += m
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    line = mark(attributes(3, (10, 20, 60, 40))) + named(6, b'OiAnoDat', struct.pack('<6I', 2, 2, 0, 0, 50, 20))
    free = mark(attributes(4, (0, 0, 30, 30))) + named(6, b'OiAnoDat', struct.pack('<8I', 3, 3, 0, 0, 30, 5, 10, 30))
    rect = mark(attributes(6, (5, 5, 25, 15), highlight=1))
    text = mark(attributes(7, (30, 30, 90, 50))) + named(6, b'OiAnText', struct.pack('<4I', 0, 1000, 0, 5) + b'Hello\0')
    note = mark(attributes(10, (1, 1, 40, 20))) + named(6, b'OiAnText', struct.pack('<4I', 0, 1000, 7500, 0) + b'\0')
    seeds = {
        'line_rect_text.bin': buffer(line, rect, text),
        'freehand_note.bin': buffer(free, note),
        'format16.bin': buffer(line, fmt=0)[:8] + named(6, b'OiGroup', b'0\0'),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'annotations'))

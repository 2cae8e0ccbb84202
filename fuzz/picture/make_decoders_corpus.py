#!/usr/bin/python3
# Seeds of fuzz_picture_decoders: selector byte, two size bytes, packed data.
# The fax and LZW seeds are strips libtiff writes (tiffcp, tifffile).
import os, subprocess, tempfile, zlib
import tifffile

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, 'decoders_corpus')
os.makedirs(out, exist_ok=True)

def seed(name, selector, unpacked, width_nibble, packed):
    head = bytes([selector, (unpacked >> 4) & 255, ((unpacked & 15) << 4) | width_nibble])
    open(os.path.join(out, name), 'wb').write(head + packed)

def strip(work, source, options):
    target = os.path.join(work, 'c.tif')
    subprocess.run(['tiffcp', '-r', '1000'] + options + [source, target], check=True)
    page = tifffile.TiffFile(target).pages[0]
    data = open(target, 'rb').read()
    return data[page.dataoffsets[0]:page.dataoffsets[0] + page.databytecounts[0]]

seed('targa24', 0x30, 40, 0, bytes([0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9]))
seed('packbits', 2, 64, 0, bytes([0x02, 1, 2, 3, 0xFE, 7, 0x80, 0x7F]) + bytes(range(128)))
seed('pcx', 3, 64, 0, bytes([5, 0xC0, 9, 0xC3, 7, 0xFF, 1]))
seed('sgi16', 0x14, 64, 0, bytes([0, 0x81, 1, 2, 0, 2, 3, 4, 0, 0]))
seed('cut', 5, 64, 0, bytes([9, 9, 2, 1, 2, 0x83, 7, 0]))
seed('psp', 6, 64, 0, bytes([0x80, 0x11, 2, 3, 4, 0x82, 6]))
seed('rla', 8, 64, 0, bytes([0xFE, 1, 2, 2, 9]))
seed('thunder', 9, 64, 7, bytes([0xC5, 0x02, 0x53, 0x9D, 0xC1, 0xCF, 0xC2]))
# PhotoCD: a table ('01' +5, '001' -3), row 1 of the luma plane, row 9 stops.
seed('pcd', 15, 9, 0, bytes([1, 1, 0x40, 0, 5, 2, 0x20, 0, 0xFD, 0xFF, 0xFF, 0xFE, 0, 2, 0x55, 0x49,
                             0xFF, 0xFF, 0xFE, 0, 18]))
seed('deflate', 10, 1000, 0, zlib.compress(bytes(i // 7 % 256 for i in range(1000))))
with tempfile.TemporaryDirectory() as work:
    pbm, tif, rgb = (os.path.join(work, n) for n in ('bw.pbm', 'bw.tif', 'rgb.tif'))
    subprocess.run(['convert', 'rose:', '-resize', '40x30!', '-monochrome', 'pbm:' + pbm], check=True)
    with open(tif, 'wb') as f:
        subprocess.run(['pnmtotiff', pbm], stdout=f, check=True)
    subprocess.run(['convert', 'rose:', '-resize', '20x10!', '-depth', '8', '-compress', 'none', rgb], check=True)
    # Width nibble 3: 1 + 3 * 13 = 40 pixels, rows of 5 bytes.
    seed('g3', 11, 150, 3, strip(work, tif, ['-c', 'g3']))
    seed('g3_2d', 0x1B, 150, 3, strip(work, tif, ['-c', 'g3:2d']))
    seed('g4', 12, 150, 3, strip(work, tif, ['-c', 'g4']))
    seed('g4_lsb', 0x2C, 150, 3, strip(work, tif, ['-c', 'g4', '-f', 'lsb2msb']))
    seed('lzw', 1, 600, 0, strip(work, rgb, ['-c', 'lzw']))
    ppm, jpg = os.path.join(work, 'r.ppm'), os.path.join(work, 'r.jpg')
    subprocess.run(['convert', 'rose:', '-resize', '16x16!', ppm], check=True)
    for name, options in (('jpeg_420', ['-sample', '2x2']), ('jpeg_grey_restart', ['-grayscale', '-restart', '1B'])):
        with open(jpg, 'wb') as f:
            subprocess.run(['cjpeg'] + options + [ppm], stdout=f, check=True)
        seed(name, 14, 16 * 16 * 3 // (2 if name == 'jpeg_420' else 3), 0, open(jpg, 'rb').read())
    seed('gif_lzw', 0x87, 600, 0, bytes([0x80, 0x10, 0x60, 0x24, 0x20]))

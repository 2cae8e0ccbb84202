#!/usr/bin/python3
"""Writes a small DNG with tifffile: a 16-bit RGGB mosaic of a smooth colour
picture in a sub-directory, the camera's make, model and date in the main
directory, and a JPEG preview (made beforehand, e.g. by ImageMagick) as the
main image.

    make_dng.py OUT.dng PREVIEW.jpg PREVIEW_WIDTH PREVIEW_HEIGHT [WIDTH HEIGHT] [--orientation N]
"""
import sys

import numpy
import tifffile


def mosaic(width, height):
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float64)
    red = 0.15 + 0.7 * x / max(width - 1, 1)
    green = 0.15 + 0.7 * y / max(height - 1, 1)
    blue = 0.5 + 0.3 * numpy.sin(x / 5.0) * numpy.cos(y / 7.0)
    out = numpy.empty((height, width), numpy.float64)
    out[0::2, 0::2] = red[0::2, 0::2]
    out[0::2, 1::2] = green[0::2, 1::2]
    out[1::2, 0::2] = green[1::2, 0::2]
    out[1::2, 1::2] = blue[1::2, 1::2]
    return (out * 4095).astype(numpy.uint16)


def main():
    args = [a for a in sys.argv[1:]]
    orientation = 1
    if '--orientation' in args:
        i = args.index('--orientation')
        orientation = int(args[i + 1])
        del args[i:i + 2]
    out, preview = args[0], args[1]
    pw, ph = int(args[2]), int(args[3])
    width, height = (int(args[4]), int(args[5])) if len(args) >= 6 else (64, 48)
    jpeg = open(preview, 'rb').read()
    identity = [(1, 1), (0, 1), (0, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 1), (1, 1)]
    main_tags = [
        (271, 's', 0, 'Testmake', True),
        (272, 's', 0, 'Testmodel', True),
        (306, 's', 0, '2021:03:04 05:06:07', True),
        (274, 'H', 1, orientation, True),
        (50706, 'B', 4, (1, 4, 0, 0), True),
        (50707, 'B', 4, (1, 1, 0, 0), True),
        (50708, 's', 0, 'Testmake Testmodel', True),
        (50721, '2i', 9, tuple(v for pair in identity for v in pair), True),
        (50728, '2I', 3, (1, 1, 1, 1, 1, 1), True),
        (50778, 'H', 1, 21, True),
    ]
    raw_tags = [
        (33421, 'H', 2, (2, 2), True),
        (33422, 'B', 4, (0, 1, 1, 2), True),
        (50714, 'H', 1, 0, True),
        (50717, 'H', 1, 4095, True),
    ]
    # The preview segment is written as it stands; tifffile only asks for a
    # JPEG encoder by name, which it never calls on bytes.
    tifffile.TIFF.COMPRESSORS._codecs[7] = lambda data, **kwargs: data
    with tifffile.TiffWriter(out) as tif:
        tif.write(iter([jpeg]), shape=(ph, pw, 3), dtype=numpy.uint8, photometric='ycbcr',
                  compression=7, subsampling=(1, 1), subfiletype=1, subifds=1, extratags=main_tags,
                  metadata=None, rowsperstrip=ph)
        tif.write(mosaic(width, height), photometric=32803, subfiletype=0, extratags=raw_tags,
                  metadata=None)


if __name__ == '__main__':
    main()

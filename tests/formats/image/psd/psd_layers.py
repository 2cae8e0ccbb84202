#!/usr/bin/python3
"""Prints the layers python3-psd-tools reads from a Photoshop file, one a
line: name|left|top|width|height|opacity|blend key|visible. ImageMagick 6
writes the blend key byte-reversed ("mron"), which psd-tools refuses; a copy
with the key turned round is read instead."""
import io
import sys

from psd_tools import PSDImage
from psd_tools.constants import BlendMode

data = open(sys.argv[1], "rb").read().replace(b"8BIMmron", b"8BIMnorm")
psd = PSDImage.open(io.BytesIO(data))
for layer in psd:
    mode = layer.blend_mode
    key = mode.value.decode("latin-1") if isinstance(mode, BlendMode) else str(mode)
    print("%s|%d|%d|%d|%d|%d|%s|%d" % (layer.name, layer.left, layer.top, layer.width, layer.height, layer.opacity,
                                        key, 1 if layer.visible else 0))

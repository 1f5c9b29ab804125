#!/usr/bin/env python3
"""Writes the picture headers that go with sample.tex.

pic.bmf: a BMF header behind the four bytes FF FF FF FF: 300 pixels per inch
both ways (times 65536), 600 x 300 pixels, offsets 10 and 20 pixels; all
numbers big-endian.
pic.pcx: a 128-byte PCX header (little-endian) for a 600 x 300 picture of
300 dots per inch, without image data.

Run it in this folder: python3 make_pictures.py
"""
import struct

bmf = b"\xff\xff\xff\xff" + struct.pack(">IIHHHH", 300 * 65536, 300 * 65536, 600, 300, 10, 20)
with open("pic.bmf", "wb") as f:
    f.write(bmf)

# manufacturer, version, encoding, bits per pixel, window, dpi, then the
# rest of the 128-byte header as zeros.
pcx = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, 1, 0, 0, 599, 299, 300, 300)
pcx += bytes(128 - len(pcx))
with open("pic.pcx", "wb") as f:
    f.write(pcx)

"""PNG pictures (as dvipng and qvzfont write them) read into grey levels.

    width, height, rows = png_gray.read(path)

rows[y][x] is 0 for black to 255 for white.  Handles the colour types
0 (grey), 2 (RGB), 3 (palette), 4 and 6 (with alpha, over white) at bit
depth 8, and palettes and grey at 1, 2 or 4 bits; no interlacing.
Python's zlib inflates the data, nothing else is needed.
"""
import struct
import zlib


def _unfilter(data, width, height, bpp, stride):
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = data[pos], bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                ul = prev[i - bpp] if i >= bpp else 0
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else ul)) & 255
        rows.append(line)
        prev = line
    return rows


def read(path):
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    pos, idat, palette = 8, b"", None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace:
        raise ValueError("%s: interlaced PNG" % path)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    rows = _unfilter(zlib.decompress(idat), width, height, max(1, bits // 8), stride)
    out = []
    for line in rows:
        if depth < 8:
            per = 8 // depth
            values = [(line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1) for x in range(width)]
        else:
            values = None
        grey = []
        for x in range(width):
            if colour == 3:
                r, g, b = palette[values[x] if values else line[x]]
                grey.append((r * 299 + g * 587 + b * 114) // 1000)
            elif colour == 0:
                grey.append(values[x] * 255 // ((1 << depth) - 1) if values else line[x])
            else:
                px = line[x * channels:(x + 1) * channels]
                if colour in (4, 6):
                    a = px[-1]
                    px = [(c * a + 255 * (255 - a)) // 255 for c in px[:-1]]
                grey.append(px[0] if len(px) == 1 else (px[0] * 299 + px[1] * 587 + px[2] * 114) // 1000)
        out.append(grey)
    return width, height, out

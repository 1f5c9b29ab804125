#!/usr/bin/env python3
"""Writes the seed corpus of the font compiler's fuzz target: tiny
TrueType fonts whose character maps name a few hanzi, with glyphs of the
kinds a build must survive: contours that cross, a contour of thousands of
coincident points, a glyph far outside the em, a font with no hanzi, and
one whose hanzi are all tiny.

    fuzz/qvzfont/make_corpus.py      (writes fuzz/qvzfont/corpus/*.ttf)"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def glyph(contours):
    """A simple glyph: contours of on-curve points (x, y)."""
    if not contours:
        return b""
    points = [p for c in contours for p in c]
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes([1]) * len(points)  # on curve, words for x and y
    last = 0
    for x in xs:
        out += struct.pack(">h", x - last)
        last = x
    last = 0
    for y in ys:
        out += struct.pack(">h", y - last)
        last = y
    return out + b"\0" * (len(out) % 2)


def square(x, y, size):
    return [(x, y), (x, y + size), (x + size, y + size), (x + size, y)]


def font(chars, glyphs):
    """chars: code points, in order, for glyphs 1..n (glyph 0 is .notdef)."""
    glyphs = [b""] + glyphs
    glyf = b""
    loca = []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g
    loca.append(len(glyf))
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHQQhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                                  -200, -200, 1200, 1200, 0, 8, 2, 1, 0)
    tables[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 880, -120, 0, 1000, 0, 0, 1000, 1, 0, 0,
                                  0, 0, 0, 0, 0, len(glyphs))
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, len(glyphs), 65535, 64, 0, 0, 2, 0, 0, 0, 0,
                                  0, 0, 0, 0)
    tables[b"hmtx"] = struct.pack(">%dH" % (2 * len(glyphs)), *([1000, 0] * len(glyphs)))
    tables[b"loca"] = struct.pack(">%dI" % len(loca), *loca)
    tables[b"glyf"] = glyf
    # cmap format 12: one group per character, in the characters' order.
    groups = b"".join(struct.pack(">III", c, c, g + 1) for c, g in sorted((c, g) for g, c in enumerate(chars)))
    sub = struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, len(chars)) + groups
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 10, 12) + sub
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x30000, 0, 0, 0, 0, 0, 0, 0, 0)
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x10000, len(tags), 128, 3, len(tags) * 16 - 128)
    offset = 12 + 16 * len(tags)
    body = b""
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def main():
    os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
    hanzi = [0x554A, 0x963F, 0x57C3, 0x6559]  # 啊 阿 埃 教
    seeds = {
        "crossing.ttf": font(hanzi, [glyph([square(100, 0, 500), square(300, 200, 500)]),
                                     glyph([square(0, 0, 800), square(200, 200, 300)]),
                                     glyph([square(0, 0, 800), list(reversed(square(200, 200, 300)))]),
                                     glyph([[(0, 0), (800, 800), (800, 0), (0, 800)]])]),
        "coincident.ttf": font(hanzi[:1], [glyph([[(100, 100)] * 4000 + [(500, 100), (500, 500), (100, 500)]])]),
        "far.ttf": font(hanzi, [glyph([square(0, -30000, 500)]), glyph([square(0, 0, 800)]),
                                glyph([square(0, 0, 30000)]), glyph([])]),
        "latin.ttf": font([0x41, 0x42], [glyph([square(0, 0, 500)]), glyph([square(0, 0, 500)])]),
        # 200 hanzi a fiftieth of the em tall: no plausible Chinese font.
        "tiny.ttf": font(list(range(0x4E00, 0x4E00 + 200)), [glyph([square(0, 0, 20)])] * 200),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, "corpus", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

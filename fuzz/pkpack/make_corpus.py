#!/usr/bin/env python3
"""Writes seeds for the packer's fuzz target from real PK files: every
character of the files named is decoded back into its bitmap and stored in
the target's raw-bitmap layout (width - 1 and height - 1 as two big-endian
bytes each, the mode byte 0, then the rows with their padding).

    fuzz/pkpack/make_corpus.py OUT_DIR FILE.pk...

The seeds in corpus/ come from the PK font that quorvane makes for the TeX
sample document (tests/data/sample.tex) at 300 and 600 dpi from the fonts
`qvzfont build` compiles out of AR PL UMing and WenQuanYi Zen Hei, plus a
few hand-made bitmaps (the packing worked examples and the pktype example
character)."""
import os
import sys


def signed(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def characters(data):
    """(width, height, rows) of every character of a PK file."""
    at = 3 + data[2] + 16
    while at < len(data):
        flag = data[at]
        if flag >= 240:
            if flag == 245:
                return
            if flag in (240, 241, 242, 243):
                n = flag - 239
                length = int.from_bytes(data[at + 1:at + 1 + n], "big")
                at += 1 + n + length
            elif flag == 244:
                at += 5
            else:
                at += 1
            continue
        dyn_f, black = flag >> 4, bool(flag & 8)
        form = flag & 7
        if form < 4:
            pl = ((flag & 3) << 8) + data[at + 1]
            w, h = data[at + 7], data[at + 8]
            start, fixed = at + 3, 8
        elif form < 7:
            pl = ((flag & 3) << 16) + int.from_bytes(data[at + 1:at + 3], "big")
            w = int.from_bytes(data[at + 10:at + 12], "big")
            h = int.from_bytes(data[at + 12:at + 14], "big")
            start, fixed = at + 4, 13
        else:
            pl = int.from_bytes(data[at + 1:at + 5], "big")
            w = int.from_bytes(data[at + 25:at + 29], "big")
            h = int.from_bytes(data[at + 29:at + 33], "big")
            start, fixed = at + 9, 28
        raster = data[start + fixed:start + pl]
        at = start + pl
        yield w, h, decode(raster, w, h, dyn_f, black)


def decode(raster, w, h, dyn_f, black):
    bits = []
    if dyn_f == 14:
        for i in range(w * h):
            bits.append((raster[i // 8] >> (7 - i % 8)) & 1)
    else:
        nyb = [n for b in raster for n in (b >> 4, b & 15)]
        pos = 0

        def packed():
            nonlocal pos
            i = nyb[pos]
            pos += 1
            if i == 0:
                j = 0
                while True:
                    j += 1
                    i = nyb[pos]
                    pos += 1
                    if i != 0:
                        break
                while j > 0:
                    i = i * 16 + nyb[pos]
                    pos += 1
                    j -= 1
                return i - 15 + (13 - dyn_f) * 16 + dyn_f
            if i <= dyn_f:
                return i
            if i < 14:
                v = (i - dyn_f - 1) * 16 + nyb[pos] + dyn_f + 1
                pos += 1
                return v
            return None

        rows, row, colour, repeat = [], [], int(black), 0
        while len(rows) < h:
            i = nyb[pos]
            if i == 14:
                pos += 1
                repeat = packed()
                continue
            if i == 15:
                pos += 1
                repeat = 1
                continue
            run = packed()
            while run > 0:
                take = min(run, w - len(row))
                row += [colour] * take
                run -= take
                if len(row) == w:
                    rows.append(row)
                    for _ in range(repeat):
                        rows.append(list(row))
                    repeat = 0
                    row = []
                    if len(rows) >= h:
                        break
            colour ^= 1
        bits = [b for r in rows[:h] for b in r]
    out = bytearray()
    for y in range(h):
        row = bits[y * w:(y + 1) * w] + [0] * ((8 - w % 8) % 8)
        for x in range(0, len(row), 8):
            out.append(sum(bit << (7 - k) for k, bit in enumerate(row[x:x + 8])))
    return bytes(out)


def seed(w, h, rows, mode=0):
    return (w - 1).to_bytes(2, "big") + (h - 1).to_bytes(2, "big") + bytes([mode]) + rows


def hand_made():
    yield "white-10x3", seed(10, 3, bytes(6))
    yield "repeat-16x4", seed(16, 4, bytes([0x0F, 0xF0] * 3 + [0, 0]))
    yield "plain-tie-8x3", seed(8, 3, bytes([0x66, 0x66, 0x00]))
    yield "swap-8x3", seed(8, 3, bytes([0x0F, 0x0F, 0x00]))
    yield "black-1x1", seed(1, 1, bytes([0x80]))
    yield "runs-wide", seed(4000, 100, bytes([3, 250, 7, 241, 1]), 1)
    yield "rows-tall", seed(24, 4000, bytes([200, 1, 2, 3, 0, 0, 0, 255, 0xF0, 0x0F, 0xAA]), 2)
    yield "dirty-padding", seed(13, 5, bytes(range(1, 11)), 3)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in sys.argv[2:]:
        data = open(path, "rb").read()
        tag = os.path.splitext(os.path.basename(path))[0]
        for n, (w, h, rows) in enumerate(characters(data)):
            open(os.path.join(out, "%s-%02d" % (tag, n)), "wb").write(seed(w, h, rows))
    for name, data in hand_made():
        open(os.path.join(out, name), "wb").write(data)


if __name__ == "__main__":
    main()

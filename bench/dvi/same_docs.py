#!/usr/bin/env python3
"""Writes the generated documents of bench/dvi/same_output.sh.

    same_docs.py OUTDIR

Every document is the same for every run.  Each one stresses what the two
DVI passes must keep exactly as they are:

  mixed-N      every DVI command in random order and random widths: set and
               put of 1..4 bytes, rules, moves of every width, push and pop,
               fnt_num and fnt1..fnt4, font definitions inside the pages,
               specials (ZiTi=, BMF=, leading white space, a NUL inside),
               the face-control font (letters, push ?, pop >), Chinese pairs
               (symbols, levels 1 and 2, invalid codes, a pair split by a
               font change or a plain character), stray pre and nop; large
               enough that the stream buffers refill at many places;
  kalbent      the same under a "Kalbent" comment;
  faces        many faces, pushes and pops, both Chinese fonts, two faces
               outside A..Z;
  manyfonts    fonts numbered up to 70000 (fnt_def2/3, fnt2/3), a Chinese
               font defined twice, qvdummy in capitals, an ordinary font
               only in the postamble;
  longspecial  specials of 65519 and 65520 bytes;
  undefined    opcodes 250..255 between the commands;
  odd          an odd number of Chinese codes (the writing pass falls out
               of step);
  overflow     17 face pushes; underflow: a pop without a push;
  bmf          BMF pictures: one found, one missing, one with a broken
               header beside a PCX;
  trunc-*, noise-*  copies of mixed-1 cut short at many places, and with
               bytes overwritten.
"""
import os
import random
import sys

NUM, DEN, MAG = 25400000, 473628672, 1000
PT = 65536

FONTS = {  # number: (area, name, checksum, scaled, design)
    0: ("", "cmr10", 0o11374260171, 10 * PT, 10 * PT),
    1: ("", "qvfnt10", 10 << 20, 10 * PT, 10 * PT),
    2: ("", "qvfnt12", 12 << 20, 12 * PT, 12 * PT),
    3: ("", "qvdummy", 0, 10 * PT, 10 * PT),
    4: ("", "cmbx10", 0o33000000000, 10 * PT, 10 * PT),
}


class Dvi:
    def __init__(self, comment=b" generated"):
        self.b = bytearray()
        self.bops = []
        self.depth = 0
        self.b += bytes([247, 2]) + NUM.to_bytes(4, "big") + DEN.to_bytes(4, "big") + MAG.to_bytes(4, "big")
        self.b.append(len(comment))
        self.b += comment

    def op(self, *bs):
        self.b.extend(bs)

    def num(self, n, v, signed=True):
        self.b.extend(v.to_bytes(n, "big", signed=signed))

    def fnt_def(self, k, area, name, c, s, d, width=None):
        if width is None:
            width = 1 if k < 256 else 2 if k < 65536 else 3
        self.op(242 + width)
        self.num(width, k, signed=False)
        self.num(4, c, signed=False)
        self.num(4, s)
        self.num(4, d)
        self.op(len(area), len(name))
        self.b += (area + name).encode()

    def define(self, k):
        area, name, c, s, d = FONTS[k]
        self.fnt_def(k, area, name, c, s, d)

    def select(self, k, width=None):
        if width is None and k < 64:
            self.op(171 + k)
            return
        if width is None:
            width = 1 if k < 256 else 2 if k < 65536 else 3
        self.op(234 + width)
        self.num(width, k, signed=False)

    def special(self, data, width=1):
        if isinstance(data, str):
            data = data.encode()
        while len(data) >= 1 << (8 * width):
            width += 1
        self.op(238 + width)
        self.num(width, len(data), signed=False)
        self.b += data

    def bop(self, count0):
        self.bops.append(len(self.b))
        self.op(139)
        self.num(4, count0)
        self.b += bytes(36)
        self.num(4, self.bops[-2] if len(self.bops) > 1 else -1)

    def post(self, fonts, depth=5):
        post = len(self.b)
        self.op(248)
        self.num(4, self.bops[-1] if self.bops else -1)
        self.num(4, NUM, signed=False)
        self.num(4, DEN, signed=False)
        self.num(4, MAG, signed=False)
        self.num(4, 700 * PT)
        self.num(4, 450 * PT)
        self.num(2, depth, signed=False)
        self.num(2, len(self.bops), signed=False)
        for k in fonts:
            self.define(k)
        self.op(249)
        self.num(4, post)
        self.op(2)
        self.b += b"\xdf" * (4 + (-len(self.b) - 4) % 4)


def pair(rng):
    r = rng.random()
    if r < 0.1:  # symbol, rows 1..9
        return rng.randint(33, 41), rng.randint(33, 126)
    if r < 0.8:  # level 1
        return rng.randint(48, 86), rng.randint(33, 126)
    return rng.randint(88, 119), rng.randint(33, 126)  # level 2


def mixed(seed, pages, comment=b" generated mixed"):
    rng = random.Random(seed)
    d = Dvi(comment)
    for k in (0, 1, 2, 3):
        pass
    defined = set()

    def use(k):
        if k not in defined and k in FONTS:
            d.define(k)
            defined.add(k)
        d.select(k, width=rng.choice([None, None, None, 1, 2, 4]) if k < 256 else None)

    for page in range(1, pages + 1):
        d.bop(page if rng.random() < 0.9 else -page)
        d.op(141)
        if page == 1 or rng.random() < 0.2:
            d.special("ZiTi=%s" % rng.choice("ABab@"))
        font = None
        pushes = 0
        for _ in range(rng.randint(50, 400)):
            r = rng.random()
            if r < 0.35:  # Chinese text
                k = rng.choice((1, 1, 2))
                use(k)
                font = k
                for _ in range(rng.randint(1, 40)):
                    a, b = pair(rng)
                    s = rng.random()
                    if s < 0.9:
                        d.op(a, b)
                    elif s < 0.93:
                        d.op(128, a, 133, b)
                    elif s < 0.95:
                        d.op(a, 129, 0, b)
                    elif s < 0.96:
                        d.op(a)
                        use(rng.choice((1, 2)))
                        d.op(b)
                    elif s < 0.97:  # a plain character splits the pair
                        d.op(a)
                        use(0)
                        d.op(rng.randint(33, 126))
                        use(rng.choice((1, 2)))
                        d.op(b)
                    elif s < 0.98:  # invalid code
                        d.op(a, rng.choice((0, 1, 127, 32)))
                    else:
                        d.op(a, b)
                    w = rng.random()
                    if w < 0.7:
                        d.op(147)
                    elif w < 0.8:
                        d.op(148, rng.randint(0, 255))
                    elif w < 0.85:
                        d.op(143 + 3)
                        d.num(4, rng.randint(-99999, 99999))
            elif r < 0.6:  # Latin text
                k = rng.choice((0, 0, 4))
                use(k)
                font = k
                for _ in range(rng.randint(1, 12)):
                    d.b += bytes(rng.randint(0, 127) for _ in range(rng.randint(1, 12)))
                    if rng.random() < 0.1:
                        code = rng.randint(0, 255)
                        d.op(rng.choice((128, 133)), code)
                    if rng.random() < 0.05:
                        w = rng.randint(2, 4)
                        d.op(127 + w)
                        d.num(w, rng.randint(0, 300), signed=False)
                    d.op(147)
            elif r < 0.75:  # moves of every width
                base = rng.choice((143, 147, 152, 157, 161, 166))
                if base in (143, 157):
                    w = rng.randint(1, 4)
                    d.op(base + w - 1)
                else:
                    w = rng.randint(0, 4)
                    d.op(base + w)
                if w:
                    d.num(w, rng.randint(-(1 << (8 * w - 1)), (1 << (8 * w - 1)) - 1))
            elif r < 0.8:
                d.op(rng.choice((132, 137)))
                d.num(4, rng.randint(0, 99999))
                d.num(4, rng.randint(0, 99999))
            elif r < 0.85:
                if pushes < 20 and rng.random() < 0.6:
                    d.op(141)
                    pushes += 1
                elif pushes:
                    d.op(142)
                    pushes -= 1
                else:
                    d.op(138)
            elif r < 0.9:  # face commands through qvdummy
                use(3)
                c = rng.choice("ABCab@?>Zz[")
                if c == ">":
                    d.op(ord("?"), ord(rng.choice("AB")), ord(">"))
                elif c == "?":
                    d.op(ord("?"), ord("A"), ord(">"))
                else:
                    d.op(ord(c))
                if font is not None:
                    d.select(font)
            elif r < 0.95:  # specials
                s = rng.random()
                w = rng.choice((1, 1, 1, 2, 3, 4))
                if s < 0.3:
                    d.special("%sZiTi=%s" % (rng.choice(("", " ", "\t\n")), rng.choice(("A", "B", "Bold", ""))), w)
                elif s < 0.5:
                    d.special("%sBMF=%s" % (rng.choice(("", "  ")), rng.choice(("pic.bmf", "none.bmf", "bad.bmf"))), w)
                elif s < 0.6:
                    d.special(b"color push \x00 hidden", w)
                elif s < 0.7:
                    d.special("  " + "x" * rng.randint(200, 700), w)
                else:
                    d.special("ps: %d" % rng.randint(0, 9999), w)
            elif r < 0.97:  # a font defined inside the page
                k = rng.choice((0, 4, 1))
                d.define(k)
                defined.add(k)
            elif r < 0.98:
                d.op(138)
            else:
                d.op(147)
        while pushes:
            d.op(142)
            pushes -= 1
        d.op(142, 140)
    d.post(sorted(defined))
    return bytes(d.b)


def faces():
    rng = random.Random(7)
    d = Dvi(b" faces")
    for k in (0, 1, 2, 3):
        d.define(k)
    depth = 0
    for page in range(1, 31):
        d.bop(page)
        for line in range(30):
            d.select(3)
            push = depth < 16 and rng.random() < 0.5
            if push:
                d.op(ord("?"))
                depth += 1
            d.op(ord(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`")))
            k = rng.choice((1, 2))
            d.select(k)
            for _ in range(30):
                d.op(*pair(rng))
                d.op(147)
            d.select(3)
            if depth and rng.random() < 0.5:
                d.op(ord(">"))
                depth -= 1
        d.op(140)
    d.post([0, 1, 2, 3])
    return bytes(d.b)


def manyfonts():
    rng = random.Random(3)
    d = Dvi(b" many fonts")
    numbers = [0, 5, 63, 64, 200, 255, 256, 1000, 65535, 70000]
    for k in numbers:
        d.fnt_def(k, "", "cmr10", 0, 10 * PT, 10 * PT)
    d.fnt_def(7, "", "qvfnt10", 10 << 20, 10 * PT, 10 * PT)
    d.fnt_def(7, "", "qvfnt12", 12 << 20, 12 * PT, 12 * PT)
    d.fnt_def(300, "", "QVFNT12", 12 << 20, 14 * PT, 12 * PT)
    d.fnt_def(9, "", "QVDUMMY", 0, 10 * PT, 10 * PT)
    d.fnt_def(11, "qvfnt", "10", 0, 10 * PT, 10 * PT)
    for page in range(1, 6):
        d.bop(page)
        for _ in range(200):
            k = rng.choice(numbers + [7, 300, 9, 11])
            d.select(k)
            if k == 9:
                d.op(ord(rng.choice("AB")))
            else:
                for _ in range(rng.randint(1, 30)):
                    d.op(*pair(rng))
        d.op(140)
    d.fnt_def(12, "", "cmtt10", 0, 10 * PT, 10 * PT)
    d.post([])
    return bytes(d.b)


def simple(body, comment=b" simple", fonts=(0, 1, 3)):
    d = Dvi(comment)
    for k in fonts:
        d.define(k)
    d.bop(1)
    body(d)
    d.op(140)
    d.post(list(fonts))
    return bytes(d.b)


def longspecial(d):
    d.select(1)
    d.op(60, 60)
    d.special(b"q" * 65519, 2)
    d.op(61, 61)
    d.special(b"r" * 65520, 3)
    d.op(62, 62)
    d.special(b" BMF=" + b"s" * 300, 2)


def undefined(d):
    for op in range(250, 256):
        d.select(0)
        d.op(65, op, 66)
        d.select(1)
        d.op(70, op, 70)


def odd(d):
    d.select(1)
    for i in range(50):
        d.op(48 + i % 30, 33 + i)
    d.op(50)


def overflow(d):
    d.select(3)
    d.op(*([ord("?")] * 17))


def underflow(d):
    d.select(3)
    d.op(ord("?"), ord(">"), ord(">"))


def bmf(d):
    for name in ("pic.bmf", "none.bmf", "bad.bmf", "pic.bmf", "PIC.bmf"):
        d.select(0)
        d.op(65)
        d.special("BMF=" + name)
        d.select(1)
        d.op(60, 61)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    docs = {
        "mixed-1": mixed(1, 400),
        "mixed-2": mixed(2, 60),
        "mixed-3": mixed(3, 1500),
        "kalbent": mixed(4, 80, comment=b"Kalbent generated"),
        "faces": faces(),
        "manyfonts": manyfonts(),
        "longspecial": simple(longspecial),
        "undefined": simple(undefined),
        "odd": simple(odd),
        "overflow": simple(overflow),
        "underflow": simple(underflow),
        "bmf": simple(bmf),
    }
    base = docs["mixed-2"]
    rng = random.Random(11)
    for i in range(60):
        cut = rng.randrange(15, len(base)) if i else len(base) - 40
        docs["trunc-%02d" % i] = base[:cut]
    for i in range(40):
        b = bytearray(base)
        for _ in range(rng.choice((1, 3, 20))):
            b[rng.randrange(15, len(b))] = rng.randrange(256)
        docs["noise-%02d" % i] = bytes(b)
    for name, data in docs.items():
        with open(os.path.join(out, name + ".dvi"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "bad.bmf"), "wb") as f:
        f.write(b"\xff\xff\xff\xff" + bytes(16))
    with open(os.path.join(out, "bad.pcx"), "wb") as f:
        f.write(bytes([0x0A, 5, 1, 1]) + bytes(124))


if __name__ == "__main__":
    main()

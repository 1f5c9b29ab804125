#!/usr/bin/env python3
"""Writes a long DVI document of mixed Chinese and Latin text for timing.

The document looks like what plain TeX and qvz.tex make of a book: pages of
45 lines, about two of three lines Chinese (pairs of codes in the
placeholder fonts qvfnt10 and qvfnt12, a little glue after each character,
punctuation now and then), the others Latin words in cmr10.  Faces change
by ZiTi specials and by the face-control font qvdummy (push, select, pop).
Characters are drawn with a Zipf-like frequency from the level-1 rows, with
some level-2 characters and symbols, so a long document uses a few thousand
distinct characters, like real text.

    gen_dvi.py --pages 2000 --out book.dvi

The fonts it names: cmr10, qvfnt10, qvfnt12, qvdummy.  The output is the
same for the same arguments.
"""
import argparse
import random
import struct

NUM, DEN, MAG = 25400000, 473628672, 1000
PT = 65536  # DVI units per point with NUM/DEN above

FONTS = {  # number: (name, checksum, scaled size, design size)
    0: ("cmr10", 0o11374260171, 10 * PT, 10 * PT),
    1: ("qvfnt10", 10 << 20, 10 * PT, 10 * PT),
    2: ("qvfnt12", 12 << 20, 12 * PT, 12 * PT),
    3: ("qvdummy", 0, 10 * PT, 10 * PT),
}
WORDS = ("the of and to in is was that for it with as his on be at by had "
         "not are but from or have an they which one you were all her she "
         "there would their we him been has when who will more no if out so "
         "said what up its about into than them can only other new some "
         "could time these two may then do first any my now such like our "
         "over man me even most made after also did many before must "
         "through years where much your way well down should because each "
         "just those people how too little state good very make world still "
         "quorvane typesetting document characters temporary fonts").split()
# Closing punctuation of rows 1 and 3, as code pairs: , . ; : ? !
PUNCT = [(33, 34), (33, 35), (35, 44), (35, 59), (35, 58), (35, 63), (35, 33)]


class Dvi:
    def __init__(self):
        self.b = bytearray()
        self.defined = set()
        self.bops = []

    def op(self, *bs):
        self.b.extend(bs)

    def sint(self, n, v):
        self.b.extend(v.to_bytes(n, "big", signed=True))

    def uint(self, n, v):
        self.b.extend(v.to_bytes(n, "big"))

    def fnt_def(self, k):
        name, c, s, d = FONTS[k]
        self.op(243, k)
        self.uint(4, c)
        self.uint(4, s)
        self.uint(4, d)
        self.op(0, len(name))
        self.b.extend(name.encode())

    def font(self, k):
        if k not in self.defined:
            self.fnt_def(k)
            self.defined.add(k)
        self.op(171 + k)

    def special(self, text):
        data = text.encode()
        self.op(239, len(data))
        self.b.extend(data)


def zipf_table(n, rng):
    weights = [1.0 / (i + 1) for i in range(n)]
    order = list(range(n))
    rng.shuffle(order)
    return order, weights


def level1_pairs():
    pairs = []
    for row in range(16, 56):
        for col in range(1, 95):
            if row == 55 and col > 89:
                break
            pairs.append((row + 32, col + 32))
    return pairs


def level2_pairs():
    return [(row + 32, col + 32) for row in range(56, 88) for col in range(1, 95)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    l1 = level1_pairs()
    l2 = level2_pairs()
    order, weights = zipf_table(len(l1), rng)
    cum = []
    total = 0.0
    for w in weights:
        total += w
        cum.append(total)

    # Pre-draw a long stream of characters; choices() per character is slow.
    stream = [l1[order[i]] for i in rng.choices(range(len(l1)), cum_weights=cum, k=200000)]
    pos = 0

    d = Dvi()
    comment = b" quorvane benchmark document"
    d.op(247, 2)
    d.uint(4, NUM)
    d.uint(4, DEN)
    d.uint(4, MAG)
    d.op(len(comment))
    d.b.extend(comment)

    line_skip = 16 * PT
    depth = 0
    for page in range(1, args.pages + 1):
        d.bops.append(len(d.b))
        d.op(139)
        d.sint(4, page)
        d.b.extend(bytes(36))
        d.sint(4, d.bops[-2] if len(d.bops) > 1 else -1)
        d.op(141)  # push
        d.op(160)  # down4
        d.sint(4, 30 * PT)
        if page % 7 == 1:
            d.special("ZiTi=%s" % rng.choice("AB"))
        for line in range(45):
            d.op(141)
            d.op(160)  # down4
            d.sint(4, line * line_skip)
            chinese = rng.random() < 0.67
            if chinese:
                k = 2 if rng.random() < 0.1 else 1
                d.font(k)
                d.op(149)  # w2: the stretch of this line
                d.sint(2, rng.randint(1, 3000))
                push_face = rng.random() < 0.05
                if push_face:
                    d.font(3)
                    d.op(ord("?"), ord(rng.choice("AB")))
                    d.font(k)
                    depth += 1
                for i in range(36):
                    r = rng.random()
                    if r < 0.05:
                        a, b = PUNCT[rng.randrange(len(PUNCT))]
                    elif r < 0.08:
                        a, b = l2[rng.randrange(len(l2))]
                    else:
                        a, b = stream[pos]
                        pos = (pos + 1) % len(stream)
                    d.op(a, b)
                    d.op(147)  # w0: the glue after each character
                if push_face:
                    d.font(3)
                    d.op(ord(">"))
                    depth -= 1
            else:
                d.font(0)
                d.op(148)
                d.sint(1, 100)
                for i in range(11):
                    w = rng.choice(WORDS)
                    d.b.extend(w.encode())
                    d.op(147)  # w0: interword glue
            d.op(142)
        d.op(142)
        d.op(140)
    # postamble
    post = len(d.b)
    d.op(248)
    d.sint(4, d.bops[-1])
    d.uint(4, NUM)
    d.uint(4, DEN)
    d.uint(4, MAG)
    d.uint(4, 700 * PT)
    d.uint(4, 450 * PT)
    d.uint(2, 3)
    d.uint(2, args.pages)
    for k in sorted(d.defined):
        d.fnt_def(k)
    d.op(249)
    d.sint(4, post)
    d.op(2)
    d.b.extend(b"\xdf" * (4 + (-len(d.b) - 4) % 4))
    with open(args.out, "wb") as f:
        f.write(d.b)


if __name__ == "__main__":
    main()

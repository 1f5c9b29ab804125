#!/usr/bin/env python3
"""Writes a DVI document that uses many (Chinese font, face) pairs.

    gen_manyfaces.py --fonts 2000 --out manyfaces.dvi [--chars 3] [--seed N]

Each of FONTS placeholder fonts (qvfnt10 at sizes of their own, numbered
from 10 up, so fnt_def2 and fnt2 for most) sets, under each of the faces A
to Z, CHARS level-1 characters, CHARS level-2 characters and a symbol: 53
planes per font, a few characters in each.  The inventory's cost should
follow what the document uses, not the number of pairs times the
characters a pair could hold.  The output is the same for the same
arguments.
"""
import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from same_docs import Dvi, FONTS, PT  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonts", type=int, default=2000)
    ap.add_argument("--chars", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    numbers = [10 + i for i in range(args.fonts)]
    for i, k in enumerate(numbers):
        FONTS[k] = ("", "qvfnt10", 10 << 20, (8 + i % 7) * PT, 10 * PT)
    d = Dvi(b" many fonts and faces")
    defined = set()
    per_page = 40
    for page, first in enumerate(range(0, len(numbers), per_page)):
        d.bop(page + 1)
        d.op(141)  # push
        for k in numbers[first:first + per_page]:
            if k not in defined:
                d.define(k)
                defined.add(k)
            d.select(k)
            for face in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
                d.special("ZiTi=" + face)
                codes = [(rng.randint(33, 41), rng.randint(33, 126))]
                codes += [(rng.randint(48, 86), rng.randint(33, 126)) for _ in range(args.chars)]
                codes += [(rng.randint(88, 119), rng.randint(33, 126)) for _ in range(args.chars)]
                for a, b in codes:
                    d.op(a, b, 147)  # the pair and its glue (w0)
            d.op(142, 141)  # pop, push: a new line
        d.op(142, 140)  # pop, eop
    d.post(sorted(defined))
    with open(args.out, "wb") as f:
        f.write(d.b)


if __name__ == "__main__":
    main()

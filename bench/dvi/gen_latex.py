#!/usr/bin/env python3
"""Writes a long LaTeX article in UTF-8 for qvz.sty, as users write them.

    gen_latex.py --pages 400 --out article.tex [--seed N]

latex turns it into the DVI that bench/dvi/run.sh times and that
bench/dvi/same_output.sh checks: every Chinese character carries its own
ZiTi= special there.  The article has sections and subsections (their
headings bold, so in face B through \\qvfaces{bf=B}), paragraphs of Chinese
text with full-width punctuation, symbols of rows 1 to 9, bold and italic
runs (faces B and C), English sentences and words in between, footnotes
and floats that land between the lines of a paragraph, displayed and
in-line mathematics, and passages in face D long enough to run over a page
break, so that pages start in another face.  Characters are drawn with a
Zipf-like frequency from the level-1 rows, with some level-2 characters,
so the article uses a few thousand distinct characters, like real text.
--pages is approximate (about 2000 characters a page).  The output is the
same for the same arguments.
"""
import argparse
import random

ENGLISH = ("the quick brown fox jumps over the lazy dog while typesetting "
           "a long document with temporary fonts and outline glyphs for "
           "every reader of the portable document format").split()


def gb(row, col):
    return bytes([row + 0xA0, col + 0xA0]).decode("gb2312")


def hanzi_pool(rng):
    # Level 1 (rows 16..55) by far the most, some level 2 (56..87).
    pool = []
    for row in range(16, 56):
        for col in range(1, 95):
            if row == 55 and col > 89:
                continue
            pool.append(gb(row, col))
    rng.shuffle(pool)
    level2 = [gb(row, col) for row in range(56, 88) for col in range(1, 95)]
    rng.shuffle(level2)
    return pool, level2[:600]


SYMBOLS = [gb(1, c) for c in range(2, 95) if c not in (3, 4)] + [gb(3, c) for c in range(16, 26)] + \
    [gb(2, c) for c in range(49, 59)] + [gb(6, c) for c in range(1, 25)]
PUNCT = ["，", "。", "、", "；", "：", "？", "！"]


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.level1, self.level2 = hanzi_pool(rng)
        self.weights = [1.0 / (i + 8) for i in range(len(self.level1))]

    def chars(self, n):
        r = self.rng
        out = []
        picks = r.choices(self.level1, weights=self.weights, k=n)
        for c in picks:
            x = r.random()
            if x < 0.03:
                c = r.choice(self.level2)
            elif x < 0.035:
                c = r.choice(SYMBOLS)
            out.append(c)
        return "".join(out)

    def sentence(self):
        r = self.rng
        parts = []
        for _ in range(r.randint(1, 4)):
            parts.append(self.chars(r.randint(4, 18)))
            parts.append("，")
        parts[-1] = r.choice(PUNCT[1:])
        return "".join(parts)

    def paragraph(self, notes):
        r = self.rng
        out = []
        for _ in range(r.randint(4, 12)):
            x = r.random()
            if x < 0.10:
                out.append("\\textbf{%s}" % self.chars(r.randint(3, 12)))
            elif x < 0.15:
                out.append("\\emph{%s}" % self.chars(r.randint(3, 8)))
            elif x < 0.25:
                out.append(" %s " % " ".join(r.choices(ENGLISH, k=r.randint(1, 6))))
            elif x < 0.28:
                out.append("$x_{%d}^2+y=%d$" % (r.randint(1, 9), r.randint(1, 99)))
            elif x < 0.31:
                notes[0] += 1
                out.append("\\footnote{%s %s}" % (self.sentence(), r.choice(ENGLISH)))
            elif x < 0.33:
                out.append("\\begin{figure}[%s]\\centering\\fbox{%s}\\caption{%s}\\end{figure}" %
                           (r.choice(["t", "b", "tb"]), self.chars(6), self.sentence()))
            out.append(self.sentence())
        return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=400)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    w = Writer(rng)
    notes = [0]
    body = []
    paragraphs = args.pages * 5
    for i in range(paragraphs):
        if i % 40 == 0:
            body.append("\\section{%s}\n" % w.chars(rng.randint(4, 9)))
        elif i % 10 == 0:
            body.append("\\subsection{%s English %s}\n" % (w.chars(rng.randint(3, 7)), rng.choice(ENGLISH)))
        if i % 23 == 7:
            # A passage in face D over several paragraphs: it runs over a
            # page break now and then.
            body.append("\\begin{ziti}{D}%s\n\n%s\n\n%s\\end{ziti}\n\n" %
                        (w.paragraph(notes), w.paragraph(notes), w.paragraph(notes)))
        else:
            body.append(w.paragraph(notes) + "\n\n")
    text = ("\\documentclass{article}\n\\usepackage{qvz}\n\\qvfaces{bf=B, it=C}\n"
            "\\begin{document}\n\\title{%s}\\author{%s}\\maketitle\n%s\\end{document}\n" %
            (w.chars(8), w.chars(3), "".join(body)))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the property lists of the placeholder fonts that tex/qvz.tex uses.

qvfntNN  Chinese placeholder font at NN points.  Every code 33..126 is half
         an em wide, so the two codes of one character advance one em.  The
         box is 0.8 em high and 0.2 em deep: the baseline sits a fifth of the
         height above the bottom, where quorvane places the rendered glyph.
         The checksum holds the character height (one em) in units of 2^-20
         point at the design size: 10485760 for 10 points.
qvdummy  Face-control font: '@', 'A'..'Z', 'a'..'z', '?' (push) and '>' (pop),
         all without width, height or depth.

Run it from any directory; the .pl files land beside this script.  The build
turns them into TFMs with pltotf.
"""
import os

SIZES = [5, 6, 7, 8, 9, 10, 11, 12, 14, 17, 20, 25]
HERE = os.path.dirname(os.path.abspath(__file__))


def placeholder(size):
    lines = [
        "(COMMENT Chinese placeholder font for quorvane, %d points)" % size,
        "(FAMILY QVFNT)",
        "(CODINGSCHEME GB 2312 HALVES)",
        "(DESIGNSIZE R %d.0)" % size,
        "(COMMENT DESIGNSIZE IS IN POINTS)",
        "(COMMENT CHECKSUM IS THE CHARACTER HEIGHT IN 2^-20 PT)",
        "(CHECKSUM H %X)" % (size << 20),
        "(FONTDIMEN",
        "   (SLANT R 0.0)",
        "   (SPACE R 0.0)",
        "   (STRETCH R 0.0)",
        "   (SHRINK R 0.0)",
        "   (XHEIGHT R 0.5)",
        "   (QUAD R 1.0)",
        "   (EXTRASPACE R 0.0)",
        "   )",
    ]
    for code in range(33, 127):
        lines += [
            "(CHARACTER O %o" % code,
            "   (CHARWD R 0.5)",
            "   (CHARHT R 0.8)",
            "   (CHARDP R 0.2)",
            "   )",
        ]
    return "\n".join(lines) + "\n"


def dummy():
    codes = [ord("@"), ord("?"), ord(">")]
    codes += range(ord("A"), ord("Z") + 1)
    codes += range(ord("a"), ord("z") + 1)
    lines = [
        "(COMMENT Face-control font for quorvane: letters select a face)",
        "(COMMENT ? pushes the current face, > pops it)",
        "(FAMILY QVDUMMY)",
        "(DESIGNSIZE R 10.0)",
        "(COMMENT DESIGNSIZE IS IN POINTS)",
        "(CHECKSUM O 0)",
        "(FONTDIMEN",
        "   (QUAD R 1.0)",
        "   )",
    ]
    for code in sorted(codes):
        lines += ["(CHARACTER O %o" % code, "   (CHARWD R 0.0)", "   )"]
    return "\n".join(lines) + "\n"


def main():
    for size in SIZES:
        with open(os.path.join(HERE, "qvfnt%d.pl" % size), "w") as f:
            f.write(placeholder(size))
    with open(os.path.join(HERE, "qvdummy.pl"), "w") as f:
        f.write(dummy())


if __name__ == "__main__":
    main()

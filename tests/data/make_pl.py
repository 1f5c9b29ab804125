#!/usr/bin/env python3
"""Writes the property lists of the placeholder fonts used by the tests.

qvfnt<size>: every code 33..126 is half an em wide, so that a pair of codes
(one Chinese character) advances one em; the checksum holds the character
height, one em, in units of 2^-20 point at the design size.
qvdummy: the face-control font; '@', 'A'..'Z', 'a'..'z', '?' and '>' have
width 0.

Run it in this folder: python3 make_pl.py
"""


def qvfnt(size):
    checksum = size << 20
    lines = [
        "(FAMILY QVFNT)",
        "(CODINGSCHEME QUORVANE PLACEHOLDER)",
        "(DESIGNSIZE R %d.0)" % size,
        "(COMMENT THE CHECKSUM IS THE CHARACTER HEIGHT IN 2^-20 PT: %d)" % checksum,
        "(CHECKSUM O %o)" % checksum,
        "(FONTDIMEN",
        "   (SLANT R 0.0)",
        "   (SPACE R 0.0)",
        "   (STRETCH R 0.0)",
        "   (SHRINK R 0.0)",
        "   (XHEIGHT R 0.5)",
        "   (QUAD R 1.0)",
        "   )",
    ]
    for code in range(33, 127):
        lines.append("(CHARACTER O %o (CHARWD R 0.5) (CHARHT R 0.8) (CHARDP R 0.2))" % code)
    return "\n".join(lines) + "\n"


def qvdummy():
    codes = [ord("@"), ord("?"), ord(">")]
    codes += list(range(ord("A"), ord("Z") + 1)) + list(range(ord("a"), ord("z") + 1))
    lines = [
        "(FAMILY QVDUMMY)",
        "(CODINGSCHEME QUORVANE FACE CONTROL)",
        "(DESIGNSIZE R 10.0)",
        "(CHECKSUM O 0)",
        "(FONTDIMEN",
        "   (SLANT R 0.0)",
        "   (SPACE R 0.0)",
        "   (QUAD R 1.0)",
        "   )",
    ]
    for code in sorted(codes):
        lines.append("(CHARACTER O %o (CHARWD R 0.0))" % code)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    for size in (10, 12):
        with open("qvfnt%d.pl" % size, "w") as f:
            f.write(qvfnt(size))
    with open("qvdummy.pl", "w") as f:
        f.write(qvdummy())

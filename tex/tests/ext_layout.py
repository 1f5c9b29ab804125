"""The layout of the characters outside GB 2312, read from the generated
qvzexttab.tex on its own (not through the macros that use it).

    places, marks = ext_layout.read(path)

places maps a character to (extension 1..4, first code, second code) and
marks a mark to (first code, second code), the placeholder codes being
row + 32 and column + 32.  decode() goes the other way for a pair set in
a face.
"""

PLACES = 6768  # character indices 1410 to 8177 per extension


def read(path):
    places, marks = {}, {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("\\qv@t "):
            ch, b1, b2 = line.split()[1:4]
            marks[ch] = (int(b1) - 128, int(b2) - 128)
        elif line.startswith("\\qv@xb{"):
            block, place, skips = line.strip()[len("\\qv@xb{"):-1].split("}{")
            skip = {int(o) for o in skips.split(",") if o}
            place = int(place)
            for off in range(64):
                if off in skip:
                    continue
                index = 1410 + place % PLACES
                places[chr(int(block) * 64 + off)] = (place // PLACES + 1, index // 94 + 33, index % 94 + 33)
                place += 1
    return places, marks


def find(tex_dirs):
    """qvzexttab.tex in the first of the colon-separated folders that has it."""
    import os
    return next(os.path.join(d, "qvzexttab.tex") for d in tex_dirs.split(":")
                if os.path.exists(os.path.join(d, "qvzexttab.tex")))


def extension_face(face, e):
    """The letter of extension e of face `face` as qvzfont build makes them:
    A has Z, Y, X, W; B has V, U, T, S; ..."""
    return chr(64 + 31 - 4 * (ord(face) - 64) - e)


def decode(pair, face, places, marks, ext_faces):
    """The character of placeholder codes `pair` under face letter `face`:
    (character, the face it was set in).  ext_faces maps an extension face
    letter to (face, extension)."""
    if face in ext_faces:
        base, e = ext_faces[face]
        for ch, p in places.items():
            if p == (e, pair[0], pair[1]):
                return ch, base
        raise AssertionError("no character at %r of extension %d" % (pair, e))
    for ch, p in marks.items():
        if p == pair:
            return ch, face
    return bytes([pair[0] + 128, pair[1] + 128]).decode("gb2312"), face

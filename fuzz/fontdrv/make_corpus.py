#!/usr/bin/env python3
"""Writes the seed corpus of the font driver's fuzz target: tiny valid
outline fonts of each type (1, 2 and 3) holding a few glyph programs with
every command (points, runs, curves, contour and glyph ends).

    fuzz/fontdrv/make_corpus.py      (writes fuzz/fontdrv/corpus/*.font)

The descrambling keys are read from fontdrv/keys.h, so the seeds follow
the driver's tables."""
import heapq
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def keys():
    text = open(os.path.join(ROOT, "fontdrv", "keys.h")).read()
    tables = {}
    for name in ("key17", "key19"):
        body = re.search(name + r"\[\d+\] = \{([^}]*)\}", text).group(1)
        tables[name] = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]
    return tables["key17"], tables["key19"]


KEY17, KEY19 = keys()


def scramble(program, glyph):
    out = []
    p17, p19 = glyph % 17, glyph % 19
    for p in program:
        k = KEY17[p17] ^ KEY19[p19]
        out.append((((p - p17) ^ k) + p19) & 0xFF)
        p17 = 16 if p17 == 0 else p17 - 1
        p19 = 0 if p19 == 18 else p19 + 1
    return bytes(out)


def huffman(programs):
    """Nodes (value0, value1, next0, next1), root first, and the codes."""
    counts = {}
    for p in programs:
        for b in p:
            counts[b] = counts.get(b, 0) + 1
    heap = [(c, i, ("leaf", v)) for i, (v, c) in enumerate(sorted(counts.items()))]
    heapq.heapify(heap)
    serial = len(heap)
    while len(heap) > 1:
        a = heapq.heappop(heap)
        b = heapq.heappop(heap)
        heapq.heappush(heap, (a[0] + b[0], serial, ("inner", a[2], b[2])))
        serial += 1
    root = heap[0][2]
    order, index = [root], {id(root): 1}
    i = 0
    while i < len(order):
        for child in order[i][1:]:
            if child[0] == "inner":
                index[id(child)] = len(order) + 1
                order.append(child)
        i += 1
    nodes, codes = [], {}
    for n in order:
        fields = []
        for child in n[1:]:
            fields.append((child[1], 0) if child[0] == "leaf" else (0, index[id(child)]))
        nodes.append((fields[0][0], fields[1][0], fields[0][1], fields[1][1]))

    def walk(n, path):
        for bit, child in enumerate(n[1:]):
            if child[0] == "leaf":
                codes[child[1]] = path + str(bit)
            else:
                walk(child, path + str(bit))

    walk(root, "")
    return nodes, codes


def encode(program, codes):
    bits = "".join(codes[b] for b in program)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def header(kind, count, x_unit, y_unit):
    return bytes([0xFD, 0xFD, kind, 0]) + struct.pack("<HHHH", 0, count - 1, x_unit, y_unit)


def font(kind, programs, unit=256):
    out = header(kind, len(programs), unit, unit)
    if kind == 2:
        length = max(len(p) for p in programs)
        out += struct.pack("<HH", length, 0)
        for g, p in enumerate(programs):
            out += scramble(p + bytes(length - len(p)), g)
        return out
    if kind == 1:
        stored = [scramble(p, g) for g, p in enumerate(programs)]
        tail = b""
    else:
        nodes, codes = huffman(programs)
        stored = [encode(p, codes) for p in programs]
        tail = bytes([len(nodes), 0, 0, 0]) + b"".join(bytes(n) for n in nodes)
    pos = len(out) + 4 * (len(programs) + 1) + len(tail)
    offsets = []
    for s in stored:
        offsets.append(pos)
        pos += len(s)
    offsets.append(pos)
    return out + b"".join(struct.pack("<I", o) for o in offsets) + tail + b"".join(stored)


PROGRAMS = [
    # A triangle and a square with a hole.
    bytes([0, 20, 20, 1, 200, 0, 1, 156, 180, 254,
           0, 40, 40, 1, 0, 160, 1, 160, 0, 1, 0, 96, 254, 255]),
    # A run of points and a single point.
    bytes([0, 10, 200, 2, 50, 6, 50, 250, 40, 20, 0, 0, 254, 0, 128, 128, 254, 255]),
    # Two curves.
    bytes([0, 0, 0, 3, 0, 64, 128, 0, 0, 192, 3, 200, 10, 20, 30, 5, 5, 1, 0, 100, 254, 255]),
    # An empty glyph and an empty contour.
    bytes([254, 255]),
]

if __name__ == "__main__":
    target = os.path.join(HERE, "corpus")
    os.makedirs(target, exist_ok=True)
    for kind in (1, 2, 3):
        with open(os.path.join(target, "type%d.font" % kind), "wb") as f:
            f.write(font(kind, PROGRAMS))
        with open(os.path.join(target, "type%d-one.font" % kind), "wb") as f:
            f.write(font(kind, PROGRAMS[2:3], unit=100))

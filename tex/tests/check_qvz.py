#!/usr/bin/env python3
"""Checks what plain TeX makes of qvz.tex, through dvitype's listing.

    check_qvz.py TEXINPUTS TFM_DIR WORK_DIR

Converts cases.tex (beside this script) from UTF-8 to GB 2312 with iconv,
runs tex on it with TEXINPUTS (the folders of qvz.tex, qvzcore.tex and the
generated table qvzgbtab.tex, colon-separated) and TFM_DIR (the placeholder
TFMs), reads the DVI file with dvitype -output-level=4 and judges every
case that cases.tex marks with \\special{case:NAME}.  The UTF-8 source
itself, read with \\qvencoding{utf8}, must give the same listing.  Then a
file with a broken byte pair must stop tex with qvz's own message, and a
UTF-8 character outside GB 2312 with the message that names it.  Exit
status 0 when all pass.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import dvitype_listing  # noqa: E402
import ext_layout  # noqa: E402

PT = 65536

CLOSING = "、。’”〕〉》」』〗】！），．：；？］｝"
OPENING = "‘“〔〈《「『〖【（［｛"


def pair(ch):
    """The two placeholder codes of a character: GB 2312 bytes minus 128."""
    b = ch.encode("gb2312")
    return (b[0] - 128, b[1] - 128)


def typeset(name, source, env, work, convert=True, options=(), halt=True):
    """Runs tex on the source, converted from UTF-8 to GB 2312 with iconv
    unless convert is false; with halt false tex goes on after an error."""
    gb = source
    if convert:
        gb = subprocess.run(["iconv", "-f", "UTF-8", "-t", "GB2312"], input=source,
                            stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(work, name + ".tex"), "wb") as f:
        f.write(gb)
    halting = ["-halt-on-error"] if halt else []
    return subprocess.run(["tex", *options, "-interaction=nonstopmode", *halting, name],
                          env=env, cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def listing(dvi, env, work):
    """Events of dvitype's level-4 listing: characters with font and
    position, specials, and the fonts."""
    try:
        commands = dvitype_listing.read(dvi, env, work).commands
    except dvitype_listing.Failed as e:
        sys.exit(str(e))
    events = []
    for c in commands:
        if isinstance(c, dvitype_listing.Char):
            events.append(("char", c.font.name, c.code, c.h, c.v, c.h_after))
        elif isinstance(c, dvitype_listing.Special):
            events.append(("xxx", c.text))
    return events


def split_cases(events):
    cases, name = {}, None
    for e in events:
        if e[0] == "xxx" and e[1].startswith("case:"):
            name = e[1][5:]
            cases[name] = []
        elif name:
            cases[name].append(e)
    return cases


def chinese(events):
    """Pairs of placeholder codes: (first, second, font, left h, v, right h)."""
    codes = [e for e in events if e[0] == "char" and e[1].startswith("qvfnt")]
    if len(codes) % 2:
        raise AssertionError("odd number of placeholder codes")
    out = []
    for a, b in zip(codes[0::2], codes[1::2]):
        if a[1] != b[1] or a[4] != b[4] or a[5] != b[3]:
            raise AssertionError("the codes of a pair are not side by side: %r %r" % (a, b))
        out.append((a[2], b[2], a[1], a[3], a[4], b[5]))
    return out


def faces(events):
    """Face commands and characters in DVI order."""
    seq = []
    pend = None
    for e in events:
        if e[0] == "xxx" and e[1].startswith("ZiTi="):
            seq.append(e[1])
        elif e[0] == "char" and e[1] == "qvdummy":
            seq.append("qvdummy " + chr(e[2]))
        elif e[0] == "char" and e[1].startswith("qvfnt"):
            if pend is None:
                pend = e[2]
            else:
                seq.append((pend, e[2]))
                pend = None
    return seq


def check_extensions(env, work, tex_dirs):
    """Characters outside GB 2312 in plain TeX: a mark of rows 10 to 15 as
    a symbol, an ideograph as a push of the face, its extension face, the
    pair and a pop; the extension face follows \\ziti, \\withziti and
    \\pushziti/\\popziti."""
    places, marks = ext_layout.read(ext_layout.find(tex_dirs))

    def ext(ch, face):
        e, a, b = places[ch]
        return ["qvdummy ?", "ZiTi=" + ext_layout.extension_face(face, e), (a, b), "qvdummy >"]

    source = "\\input qvz \\qvencoding{utf8}\n\\ziti{B}中龍〇\\withziti{A}{堃}文\\pushziti\\zitichar{C}玥\\popziti 體\n\\bye\n"
    want = (["ZiTi=B", pair("中")] + ext("龍", "B") + [marks["〇"], "qvdummy ?", "qvdummy A"] + ext("堃", "A") +
            ["qvdummy >", pair("文"), "qvdummy ?", "qvdummy C"] + ext("玥", "C") + ["qvdummy >"] + ext("體", "B"))
    p = typeset("extensions", source.encode("utf-8"), env, work, convert=False)
    got = faces(listing("extensions.dvi", env, work)) if p.returncode == 0 else p.stdout.decode("utf-8", "replace")[-600:]
    ok = got == want and marks["〇"] == (42, 33)
    print("%-6s %-13s %s" % ("ok" if ok else "FAIL", "extensions", "marks and extension faces: %s" % (got,)))
    failures = [] if ok else ["extensions"]

    # The new closing marks never start a line, the opening ones never end
    # one: each where a line of 12 ems would break without the rule.
    closing, opening = "〙〛〞〟｠", "〘〚〝｟"
    paragraphs = ["%s%s%s\n" % ("字" * 12, ch, "字" * 5) for ch in closing]
    paragraphs += ["%s%s%s\n" % ("字" * 11, ch, "字" * 6) for ch in opening]
    source = "\\input qvz \\qvencoding{utf8}\n\\hsize=120pt \\parindent=0pt\n" + "\n".join(paragraphs) + "\\bye\n"
    p = typeset("extmarks", source.encode("utf-8"), env, work, convert=False)
    faults = [] if p.returncode == 0 else ["tex failed"]
    lines = {}
    if p.returncode == 0:
        for q in chinese(listing("extmarks.dvi", env, work)):
            lines.setdefault(q[4], []).append(q)
    for line in lines.values():
        line.sort(key=lambda q: q[3])
        if line[0][:2] in {marks[ch] for ch in closing}:
            faults.append("a line starts with a closing mark")
        if line[-1][:2] in {marks[ch] for ch in opening}:
            faults.append("a line ends with an opening mark")
    if len(lines) < 2 * len(paragraphs):
        faults.append("%d lines for %d paragraphs" % (len(lines), len(paragraphs)))
    print("%-6s %-13s %s" % ("ok" if not faults else "FAIL", "extmarks",
                             "; ".join(faults) or "the new marks are kept off line ends"))
    return failures + (["extmarks"] if faults else [])


def check_cases(cases):
    failures = []

    def expect(name, cond, what):
        print("%-6s %-13s %s" % ("ok" if cond else "FAIL", name, what))
        if not cond:
            failures.append(name)

    c = cases["default-face"]
    first = next(i for i, e in enumerate(c) if e[0] == "char")
    expect("default-face", ("xxx", "ZiTi=A") in c[:first],
           "ZiTi=A stands before the first Chinese character")

    got = [p[:2] for p in chinese(cases["codes"])]
    expect("codes", got == [(48, 33), (119, 126), (35, 44)] == [pair(ch) for ch in "啊齄，"],
           "啊齄， are the codes %s" % got)

    c = cases["eol"]
    ps = chinese(c)
    gap = ps[1][3] - ps[0][5]
    expect("eol", len(ps) == 2 and abs(gap) <= 2,
           "a line end between two characters leaves %d sp" % gap)
    latin = next(e for e in c if e[0] == "char" and e[1] == "cmr10")
    gap = latin[3] - ps[1][5]
    expect("eol", gap >= 2 * PT, "a space before a Latin word stays (%.2f pt)" % (gap / PT))

    want = ["ZiTi=B", pair("甲"), "qvdummy ?", "qvdummy C", pair("乙"), "qvdummy >",
            pair("丙"), "qvdummy ?", "qvdummy D", pair("丁"), "qvdummy >"]
    got = faces(cases["faces"])
    expect("faces", got == want, "face commands in order: %s" % got)
    dummies = [e for e in cases["faces"] if e[0] == "char" and e[1] == "qvdummy"]
    expect("faces", all(e[3] == e[5] for e in dummies), "face-control characters have no width")

    got = [p[2] for p in chinese(cases["sizes"])]
    expect("sizes", got == ["qvfnt12", "qvfnt12", "qvfnt8"], "fonts %s" % got)

    closing = {pair(ch) for ch in CLOSING}
    opening = {pair(ch) for ch in OPENING}

    def line_faults(name):
        lines = {}
        for p in chinese(cases[name]):
            lines.setdefault(p[4], []).append(p)
        faults = []
        for l in lines.values():
            l.sort(key=lambda p: p[3])
            if l[0][:2] in closing:
                faults.append("a line starts with closing punctuation")
            if l[-1][:2] in opening:
                faults.append("a line ends with opening punctuation")
            if l[-1][5] - l[0][3] > 120 * PT:
                faults.append("a line is wider than \\hsize")
        if len(lines) < 2:
            faults.append("the paragraph was not broken")
        return faults

    for name in ("breaks", "opening"):
        faults = line_faults(name)
        expect(name, not faults, "; ".join(faults) or "punctuation is kept off line ends")
    generated = sorted(n for n in cases if n.startswith("punct-"))
    faults = ["%s: %s" % (n, f) for n in generated for f in line_faults(n)]
    expect("punctuation", generated and not faults,
           "; ".join(faults) or "%d paragraphs, each punctuation mark where a line would break"
           % len(generated))
    return failures


def main():
    tex_dirs, tfm_dir, work = sys.argv[1:4]
    tfm_dir, work = os.path.abspath(tfm_dir), os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ)
    env["TEXINPUTS"] = ".:%s:" % ":".join(os.path.abspath(d) for d in tex_dirs.split(":"))
    env["TEXFONTS"] = "%s:" % tfm_dir

    with open(os.path.join(HERE, "cases.tex"), encoding="utf-8") as f:
        source = f.read()
    # One paragraph per punctuation mark, each mark where a line of 12 ems
    # would break without the rule: a closing mark first on the second line,
    # an opening mark last on the first.
    extra = ["\\hsize=120pt"]
    for i, ch in enumerate(CLOSING):
        extra.append("\\special{case:punct-c%d}%s%s%s\n" % (i, "字" * 12, ch, "字" * 5))
    for i, ch in enumerate(OPENING):
        extra.append("\\special{case:punct-o%d}%s%s%s\n" % (i, "字" * 11, ch, "字" * 6))
    source = source.replace("\\bye", "\n".join(extra) + "\n\\bye")
    p = typeset("cases", source.encode("utf-8"), env, work)
    if p.returncode != 0:
        sys.exit("tex failed on cases.tex:\n" + p.stdout.decode("latin-1"))
    log = open(os.path.join(work, "cases.log"), encoding="latin-1").read()
    failures = []
    if "Overfull" in log:
        print("FAIL   tex           an overfull box")
        failures.append("tex")
    try:
        gb_listing = listing("cases.dvi", env, work)
        failures += check_cases(split_cases(gb_listing))
    except (AssertionError, KeyError, StopIteration, IndexError) as e:
        print("FAIL   listing       %s: %s" % (type(e).__name__, e))
        failures.append("listing")
        gb_listing = None

    # The same source in UTF-8, with the generated table.
    utf8 = source.replace("\\input qvz\n", "\\input qvz \\qvencoding{utf8}\n", 1)
    p = typeset("cases-utf8", utf8.encode("utf-8"), env, work, convert=False)
    ok = p.returncode == 0 and gb_listing is not None and listing("cases-utf8.dvi", env, work) == gb_listing
    print("%-6s %-13s %s" % ("ok" if ok else "FAIL", "utf8", "the UTF-8 source gives the same DVI listing"))
    if not ok:
        failures.append("utf8")
        print(p.stdout.decode("latin-1")[-2000:])

    failures += check_extensions(env, work, tex_dirs)

    # A UTF-8 character outside GB 2312 and its extensions stops tex with
    # its name.
    for ch, code in (("𝔸", "1D538"), ("☺", "263A"), ("ǹ", "01F9"), ("ꀀ", "A000"), ("\ufa6e", "FA6E")):
        p = typeset("outside", ("\\input qvz \\qvencoding{utf8}\n中%s文\n\\bye\n" % ch).encode("utf-8"),
                    env, work, convert=False, options=["-8bit"])
        message = "qvz: character U+%s (%s) is not in GB 2312 or its extensions" % (code, ch)
        ok = p.returncode != 0 and message in p.stdout.decode("utf-8", "replace")
        print("%-6s %-13s %s" % ("ok" if ok else "FAIL", "outside", "tex stops with: " + message))
        if not ok:
            failures.append("outside")

    # A first byte followed by an ASCII letter is no character.
    p = typeset("broken", b"\\input qvz\n\xb0x\n\\bye\n", env, work, convert=False)
    out = p.stdout.decode("latin-1")
    ok = p.returncode != 0 and "qvz: incomplete GB 2312 character" in out
    print("%-6s %-13s %s" % ("ok" if ok else "FAIL", "broken-pair", "tex stops with qvz's message"))
    if not ok:
        failures.append("broken-pair")

    # UTF-8 continuation bytes: a lead byte followed by anything but its
    # continuation bytes stops with the invalid-sequence message, and what
    # follows is read again as itself (an ASCII letter is set, a new lead
    # byte starts a character).  Between A and Z: the Latin letters set and
    # the number of Chinese characters.
    invalid = "qvz: invalid UTF-8 byte sequence"
    for what, body, message, latin, hanzi in (
            ("complete", b"\xe4\xb8\xad", None, "", 1),
            ("3-byte, ASCII third", b"\xe4\xb9m", invalid, "m", 0),
            ("3-byte, ASCII second", b"\xe4mn", invalid, "mn", 0),
            ("2-byte, ASCII second", b"\xc3x", invalid, "x", 0),
            ("4-byte, ASCII third", b"\xf0\x9da", invalid, "a", 0),
            ("lead byte, then a character", b"\xe4\xe4\xb8\xad", invalid, "", 1),
            ("outside GB 2312", b"\xf0\x9d\x94\xb8", "is not in GB 2312", "", 0)):
        p = typeset("continuation", b"\\input qvz \\qvencoding{utf8}\nA" + body + b"Z\n\\bye\n",
                    env, work, convert=False, halt=False)
        out = p.stdout.decode("latin-1")
        events = listing("continuation.dvi", env, work) if os.path.exists(
            os.path.join(work, "continuation.dvi")) else []
        text = "".join(chr(e[2]) for e in events if e[0] == "char" and not e[1].startswith("qvfnt"))
        pairs = len([e for e in events if e[0] == "char" and e[1].startswith("qvfnt")]) // 2
        errors = [line for line in out.splitlines() if line.startswith("! ")]
        ok = ((message is None and not errors and p.returncode == 0) or
              (message is not None and len(errors) == 1 and message in errors[0])) and \
            text.startswith("A" + latin + "Z") and pairs == hanzi
        print("%-6s %-13s %s" % ("ok" if ok else "FAIL", "utf8-bytes", what))
        if not ok:
            failures.append("utf8-bytes " + what)
            print(errors, repr(text), pairs)
        os.remove(os.path.join(work, "continuation.dvi")) if os.path.exists(
            os.path.join(work, "continuation.dvi")) else None

    print("%d checks failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

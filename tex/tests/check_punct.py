#!/usr/bin/env python3
"""Checks the Chinese typography of qvz.sty and qvz.tex from the DVI files.

    check_punct.py TEXINPUTS TFM_DIR QUORVANE QVZFONT WORK_DIR

Every check reads the DVI file through dvitype's listing and knows nothing
of the macros: the placeholder pairs are decoded with Python's gb2312
codec, and each character's left edge (h), baseline (v) and right edge
come from dvitype.  A line is the run of characters of one baseline.

- breaks: a table of cases, each mark where a line in a narrow \\parbox
  would break without the rules; no line may start with a mark of the
  no-start set or end with one of the no-end set, "——" and "……" stay
  whole, an ASCII closing mark stays on the line of the hanzi before it.
- widths: runs of marks in \\hbox es, measured from the hanzi before to the
  hanzi after, against the widths the README gives (quanjiao and
  plainpunct), and the plain macros' default against what it always gave.
- article: ten pages of dense punctuation in the article class: no
  overfull box, and the same line rules on every line.
- latin: the space between hanzi and Latin letters or digits, with the
  option on and off, and a source space.
- names: the fixed names and the date of article, report, book and beamer,
  and none with the option englishnames.
- dash: "——" at every size through qvzfont's faces, quorvane and dvipng:
  every pixel row of the picture holds one run of ink.
Exit status 0 when all pass.
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_latex  # noqa: E402  (Checks, run, tex_environment)
import dvitype_listing  # noqa: E402
import ext_layout  # noqa: E402
import png_gray  # noqa: E402

PT = 65536
# The marks that may not start a line, and those that may not end one.
CLOSING = "、。，．：；！？’”〕〉》」』〗】）］｝"
NO_START = CLOSING + "・〃々～°′″℃￠‰％―…"
OPENING = "‘“〔〈《「『〖【（［｛"
NO_END = OPENING + "＄￡￥№"
ASCII_CLOSING = ",.):;!?']"
# Python's codec reads two GB 2312 positions in their first form: the
# sources may type the second one (U+00B7, U+2014).
SAME = str.maketrans("·—", "・―")


def run(cmd, env, cwd):
    """Runs a program; its output, or an AssertionError if it fails."""
    return check_latex.run(cmd, env, cwd)[1]


def typeset(program, name, source, env, work, runs=1, encoding="utf-8"):
    with open(os.path.join(work, name + ".tex"), "wb") as f:
        f.write(source.encode(encoding))
    for _ in range(runs):
        run([program, "-interaction=nonstopmode", "-halt-on-error", name], env, work)
    return open(os.path.join(work, name + ".log"), encoding="latin-1").read()


def document(body, options="", cls="article", preamble=""):
    return ("\\documentclass{%s}\n\\usepackage%s{qvz}\n%s\n\\begin{document}\n%s\n\\end{document}\n"
            % (cls, "[%s]" % options if options else "", preamble, body))


# The layout of the characters outside GB 2312 (read in main): places,
# marks and the extension faces of the faces A to E.
LAYOUT = {}


def decode(a, b, face):
    """The character of placeholder codes a, b set in face `face`."""
    if face in LAYOUT["faces"] or 0xAA <= a + 128 < 0xB0:
        return ext_layout.decode((a, b), face, LAYOUT["places"], LAYOUT["marks"], LAYOUT["faces"])[0]
    return bytes([a + 128, b + 128]).decode("gb2312")


def items(dvi, env, work):
    """The DVI file's pages as lists of items in page order: a Chinese
    character (ch, h, v, right edge), any other character ("latin", code,
    h, v, right edge), a special ("xxx", text).  The characters of the
    face-control font have no width and are left out; they choose the face
    as quorvane reads them (a letter its face, ? saves the face and >
    restores it: plain TeX's marks around a character of an extension
    face)."""
    pages, pending, face, saved = [], None, "A", []
    for c in dvitype_listing.read(dvi, env, work).commands:
        if isinstance(c, dvitype_listing.Page):
            pages.append([])
        elif isinstance(c, dvitype_listing.Special):
            pages[-1].append(("xxx", c.text))
            if c.text.startswith("ZiTi="):
                face = c.text[5:]
        elif isinstance(c, dvitype_listing.Char) and c.font.name == "qvdummy":
            if c.code == ord("?"):
                saved.append(face)
            elif c.code == ord(">") and saved:
                face = saved.pop()
            elif ord("A") <= c.code <= ord("Z"):
                face = chr(c.code)
        elif isinstance(c, dvitype_listing.Char) and c.font.name.startswith("qvfnt"):
            if pending is None:
                pending = c
                continue
            a, pending = pending, None
            if a.v != c.v or a.h_after != c.h or a.font != c.font:
                raise AssertionError("the codes of a pair are not side by side")
            ch = decode(a.code, c.code, face)
            pages[-1].append((ch, a.h, a.v, c.h_after))
        elif isinstance(c, dvitype_listing.Char) and not c.put:
            pages[-1].append(("latin", c.code, c.h, c.v, c.h_after))
    return pages


def cases(pages):
    """Items after each \\special{case:NAME}, by name."""
    out, name = {}, None
    for page in pages:
        for it in page:
            if it[0] == "xxx":
                if it[1].startswith("case:"):
                    name = it[1][5:]
                    out[name] = []
            elif name is not None:
                out[name].append(it)
    return out


def lines(its):
    """Chinese and Latin items grouped by baseline, each line in order of h."""
    by_v = {}
    for it in its:
        if it[0] == "xxx":
            continue
        v = it[3] if it[0] == "latin" else it[2]
        by_v.setdefault(v, []).append(it)
    out = []
    for v in sorted(by_v):
        line = by_v[v]
        line.sort(key=lambda it: it[2] if it[0] == "latin" else it[1])
        out.append(line)
    return out


def line_faults(its):
    """What breaks the rules in a paragraph's lines."""
    faults = []
    ls = lines(its)
    chinese = [[it for it in l if it[0] != "latin"] for l in ls]
    for n, (line, hz) in enumerate(zip(ls, chinese)):
        if not hz:
            continue
        if line[0][0] != "latin" and line[0][0] in NO_START and n > 0:
            faults.append("line %d starts with %s" % (n + 1, line[0][0]))
        if line[-1][0] != "latin" and line[-1][0] in NO_END and n + 1 < len(ls):
            faults.append("line %d ends with %s" % (n + 1, line[-1][0]))
        if line[0][0] == "latin" and n > 0 and chr(line[0][1]) in ASCII_CLOSING:
            prev = ls[n - 1][-1]
            if prev[0] != "latin":
                faults.append("line %d starts with ASCII %s after %s" % (n + 1, chr(line[0][1]), prev[0]))
        for a in "―…":
            # A run of these marks must not be cut at a line end.
            if hz[-1][0] == a and n + 1 < len(chinese) and chinese[n + 1] and chinese[n + 1][0][0] == a:
                faults.append("%s%s split after line %d" % (a, a, n + 1))
    return faults, len(ls)


# --- Line breaks ----------------------------------------------------------

BREAK_WIDTH = 10  # ems of the \parbox


def break_cases():
    """(name, text): each mark where a line of BREAK_WIDTH ems would break
    without the rules."""
    out = []
    n = BREAK_WIDTH
    for i, m in enumerate(NO_START.replace("―", "").replace("…", "")):
        out.append(("start%d" % i, "字" * n + m + "字" * 4))
        out.append(("start-run%d" % i, "字" * (n - 1) + "！" + m + "字" * 4))
    for i, m in enumerate(NO_END):
        out.append(("end%d" % i, "字" * (n - 1) + m + "字" * 5))
    for k in range(3):
        out.append(("dash%d" % k, "字" * (n - 1 + k) + "——" + "字" * 5))
        out.append(("dots%d" % k, "字" * (n - 1 + k) + "……" + "字" * 5))
    for i, m in enumerate(ASCII_CLOSING):
        out.append(("ascii%d" % i, "字" * n + (m if m != "'" else "''") + "字" * 4))
        # 丟 is outside GB 2312 (an extension face): a hanzi all the same.
        out.append(("ext-ascii%d" % i, "字" * (n - 1) + "丟" + (m if m != "'" else "''") + "字" * 4))
    # Marks in a row where the break would fall: closing marks after a
    # closing quote, opening marks before a quote.
    out.append(("run1", "字" * (n - 1) + "”。」字字字字字"))
    out.append(("run2", "字" * (n - 2) + "。“《字字字字字"))
    out.append(("run3", "字" * (n - 1) + "……”，字字字字"))
    return out


def check_breaks(c, env, work):
    body = "\\setlength{\\parindent}{0pt}\n" + "".join(
        "\\special{case:%s}\\parbox{%dem}{%s}\\par\n" % (name, BREAK_WIDTH, text)
        for name, text in break_cases())
    for options in ("", "plainpunct"):
        name = "breaks" + options
        log = typeset("latex", name, document(body, options), env, work)
        got = cases(items(name + ".dvi", env, work))
        faults = []
        for case, text in break_cases():
            f, n = line_faults(got[case])
            if n < 2:
                f.append("not broken")
            faults += ["%s (%s): %s" % (case, text, x) for x in f]
        c.expect(name, not faults, "; ".join(faults[:6]) or "%d paragraphs of %d ems, every mark by the rules"
                 % (len(got), BREAK_WIDTH))
        c.expect(name, "Overfull" not in log, "no overfull box")


# --- Widths of runs of marks ----------------------------------------------

# Text between two hanzi, and its width in ems: quanjiao, then plainpunct.
WIDTHS = [
    ("。”", 1.5, 2), ("，“", 1.5, 2), ("）（", 1.5, 2), ("“”", 2, 2), ("（“", 1.5, 2),
    ("”）", 1.5, 2), ("？！”，", 2.5, 4), ("：“", 1.5, 2), ("、", 1, 1), ("《》", 2, 2),
    ("」。", 1.5, 2), ("——", 2, 2), ("……", 2, 2), ("·", 1, 1), ("。）。", 2, 3),
    ("》，《", 2, 3), ("字", 1, 1), ("”——", 3, 3),
]


def run_widths(its):
    """The width of what lies between the first and the last Chinese
    character of a case, in ems of 10 pt."""
    its = [it for it in its if it[0] != "latin"]
    return (its[-1][1] - its[0][3]) / (10.0 * PT)


def check_widths(c, env, work):
    body = "".join("\\special{case:w%d}\\hbox{甲%s乙}\\par\n" % (i, t) for i, (t, _, _) in enumerate(WIDTHS))
    for options, col in (("", 1), ("plainpunct", 2)):
        name = "widths" + options
        typeset("latex", name, document(body, options), env, work)
        got = cases(items(name + ".dvi", env, work))
        wrong = []
        for i, w in enumerate(WIDTHS):
            its = got["w%d" % i]
            hz = [it for it in its if it[0] != "latin"]
            text = "".join(it[0] for it in hz[1:-1])
            width = run_widths(its)
            if text != w[0].translate(SAME) or abs(width - w[col]) > 0.001:
                wrong.append("%s is %.3f em, documented %g" % (w[0], width, w[col]))
        c.expect(name, not wrong, "; ".join(wrong) or "%d runs of marks as documented (%s)"
                 % (len(WIDTHS), options or "quanjiao"))

    # Plain TeX: by default what qvz.tex always gave (every mark a full em,
    # a break allowed between "——"); \qvpunctstyle{quanjiao} asks for the
    # compression.
    plain = ("\\input qvz \\qvencoding{utf8}\n%s" + "".join(
        "\\special{case:w%d}\\hbox{甲%s乙}\n" % (i, t) for i, (t, _, _) in enumerate(WIDTHS)) + "\\bye\n")
    for style, col in (("", 2), ("\\qvpunctstyle{quanjiao}", 1)):
        name = "plain" + ("quanjiao" if style else "")
        typeset("tex", name, plain % style, env, work)
        got = cases(items(name + ".dvi", env, work))
        wrong = ["%s is %.3f em" % (w[0], run_widths(got["w%d" % i])) for i, w in enumerate(WIDTHS)
                 if abs(run_widths(got["w%d" % i]) - w[col]) > 0.001]
        c.expect(name, not wrong, "; ".join(wrong) or "plain TeX%s: the runs of marks %s"
                 % (" with " + style if style else "", "compressed" if style else "a full em each, as before"))


# --- A long article of dense punctuation ----------------------------------

HANZI = "的是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经"
RUNS = ["，", "。", "、", "；", "：", "？", "！", "“", "”", "《", "》", "（", "）", "——", "……",
        "。”", "！”", "？”", "：“", "，“", "”，", "”。", "）。", "》，", "（“", "”）", "？！", "……”",
        "——“", "·", "％", "℃", "‰", "～"]
LATIN = ["TeX", "2026", "DVI", "Unicode", "GB", "3.14", "x", "PDF"]


def article_text(seed=21, paragraphs=70):
    """Paragraphs in which a mark or a run of marks follows every one to
    four hanzi, with Latin words and ASCII punctuation between."""
    rnd = random.Random(seed)
    out = []
    for _ in range(paragraphs):
        words = []
        for _ in range(rnd.randint(60, 110)):
            words.append("".join(rnd.choice(HANZI) for _ in range(rnd.randint(1, 4))))
            r = rnd.random()
            if r < 0.08:
                words.append(rnd.choice(LATIN))
            elif r < 0.12:
                words.append(" " + rnd.choice(LATIN) + " ")
            elif r < 0.15:
                words.append(rnd.choice(",.):;!?"))
            else:
                words.append(rnd.choice(RUNS))
        out.append("".join(words) + "字。")
    return "\n\n".join(out)


def check_article(c, env, work):
    text = article_text()
    log = typeset("latex", "dense", document("\\section{标点}\n" + text), env, work)
    pages = items("dense.dvi", env, work)
    faults, total = [], 0
    for n, page in enumerate(pages):
        f, count = line_faults(page)
        total += count
        faults += ["page %d: %s" % (n + 1, x) for x in f]
    c.expect("article", len(pages) >= 10, "%d pages of dense punctuation" % len(pages))
    overfull, underfull = log.count("Overfull \\hbox"), log.count("Underfull \\hbox")
    c.expect("article", overfull == 0 and underfull == 0, "%d overfull and %d underfull lines" % (overfull, underfull))
    c.expect("article", not faults, "; ".join(faults[:6]) or "%d lines by the rules" % total)


# --- Hanzi and Latin ------------------------------------------------------

LATIN_CASES = [("glued", "是Donald的"), ("digits", "于2026年"), ("spaced", "是 Donald 的"),
               ("eol", "是\nDonald\n的"), ("punct", "是Donald，“TeX”的"),
               # Hanzi outside GB 2312 (丟, 綫, 龘: extension faces) as those
               # of GB 2312, also where one appears for the first time (綫,
               # 龘); one in math leaves the next hanzi in its own face.
               ("ext-glued", "丟Donald丟"), ("ext-digits", "綫2026丟"), ("ext-spaced", "丟 Donald 丟"),
               ("ext-eol", "丟\nDonald\n丟"), ("ext-math", "$丟$是Donald$x丟$丟2"),
               ("ext-punct", "丟Donald，“TeX”丟"), ("ext-first", "TeX龘2")]


def latin_faults(got, gap):
    """What is wrong in the cases of LATIN_CASES: the Chinese text, or the
    distance where hanzi and Latin meet (gap where the source has no space
    between them, a normal space where it has one, none beside a mark)."""
    space = 3.33333  # cmr10's interword space
    wrong = []
    for case, text in LATIN_CASES:
        hz = "".join(it[0] for it in got[case] if it[0] != "latin")
        if hz != "".join(ch for ch in text if ord(ch) > 127):
            wrong.append("%s: the Chinese text is %s" % (case, hz))
        its = [it for it in got[case] if (it[3] if it[0] == "latin" else it[2]) == got[case][0][2]]
        want = space if case.endswith(("spaced", "eol")) else gap
        # Where hanzi and Latin meet: the distance from the one's right
        # edge to the other's left edge.  In math, the letter x stands
        # beside the hanzi without space.
        for a, b in zip(its, its[1:]):
            if (a[0] == "latin") == (b[0] == "latin"):
                continue
            if case.endswith("punct") and (a[0] in "，“”" or b[0] in "，“”"):
                w = 0.0
            elif case == "ext-math" and a[0] == "latin" and a[1] == ord("x"):
                w = 0.0
            else:
                w = want
            left = a[4] if a[0] == "latin" else a[3]
            right = b[2] if b[0] == "latin" else b[1]
            if abs((right - left) / PT - w) > 0.01:
                wrong.append("%s: %.2f pt, expected %.2f" % (case, (right - left) / PT, w))
    return wrong


def check_latin(c, env, work):
    body = "".join("\\special{case:%s}\\hbox{%s}\\par\n" % (n, t) for n, t in LATIN_CASES)
    for options, gap in (("", 2.5), ("nolatinspace", 0.0)):
        name = "latin" + options
        typeset("latex", name, document(body, options), env, work)
        wrong = latin_faults(cases(items(name + ".dvi", env, work)), gap)
        c.expect(name, not wrong, "; ".join(wrong) or "hanzi and Latin %.2f pt apart, a source space 3.33 pt, "
                 "also beside hanzi outside GB 2312" % gap)
    # The plain macros, where the space is asked for.
    plain = "\\input qvz \\qvencoding{utf8}\\qvlatinspace{on}\n%s\\bye\n" % body.replace("\\par", "")
    typeset("tex", "latinplain", plain, env, work)
    wrong = latin_faults(cases(items("latinplain.dvi", env, work)), 2.5)
    c.expect("latinplain", not wrong, "; ".join(wrong) or "plain TeX: hanzi and Latin 2.50 pt apart, "
             "also beside hanzi outside GB 2312")


# --- Names ----------------------------------------------------------------

NAME_BODY = {
    "article": "\\tableofcontents\\listoffigures\\listoftables\\begin{abstract}文\\end{abstract}"
               "\\part{部}\\section{节}\\begin{figure}[h]\\caption{图注}\\end{figure}"
               "\\begin{table}[h]\\caption{表注}\\end{table}\\today\\begin{proof}文\\end{proof}"
               "\\begin{thebibliography}{9}\\bibitem{a}文\\end{thebibliography}",
    "report": "\\tableofcontents\\begin{abstract}文\\end{abstract}\\chapter{章}"
              "\\begin{figure}[h]\\caption{图注}\\end{figure}\\today"
              "\\begin{thebibliography}{9}\\bibitem{a}文\\end{thebibliography}\\appendix\\chapter{附}",
    "book": "\\tableofcontents\\part{部}\\chapter{章}\\chapter{章}\\begin{table}[h]\\caption{表注}\\end{table}"
            "\\today\\begin{thebibliography}{9}\\bibitem{a}文\\end{thebibliography}\\appendix\\chapter{附}",
    "beamer": "\\begin{frame}\\titlepage\\end{frame}\\begin{frame}\\begin{figure}\\caption{图注}\\end{figure}"
              "\\begin{table}\\caption{表注}\\end{table}\\begin{abstract}文\\end{abstract}\\end{frame}",
}
NAME_WANT = {
    "article": ["目录", "插图", "表格", "摘要", "第一部分", "图", "表", "证明", "参考文献", "年", "月", "日"],
    "report": ["目录", "摘要", "第一章", "图", "参考文献", "附录", "年", "月", "日"],
    "book": ["目录", "第一部分", "第一章", "第二章", "表", "参考文献", "附录", "年", "月", "日"],
    "beamer": ["图", "表", "摘要", "年", "月", "日"],
}


def check_names(c, env, work):
    for cls, body in NAME_BODY.items():
        preamble = {"beamer": "\\date{\\today}", "article": "\\usepackage{amsthm}"}.get(cls, "")
        # The names in GB 2312 documents too (report and book: the chapters,
        # the date; book: the running heads, which LaTeX sets in capitals).
        for options in ("", "englishnames") + (("gb2312",) if cls in ("report", "book") else ()):
            name = "names-%s%s" % (cls, options)
            typeset("latex", name, document(body, options, cls, preamble), env, work, runs=2,
                    encoding="gb2312" if options == "gb2312" else "utf-8")
            text = "".join(it[0] for page in items(name + ".dvi", env, work) for it in page
                           if it[0] not in ("latin", "xxx"))
            if options == "englishnames":
                found = [w for w in ("目录", "插图", "摘要", "参考文献", "第一章", "附录", "年") if w in text]
                c.expect(name, not found, "English names: %s" % (" ".join(found) or "no Chinese name"))
            else:
                missing = [w for w in NAME_WANT[cls] if w not in text]
                c.expect(name, not missing, "missing %s" % " ".join(missing) if missing
                         else "the names of %s: %s" % (cls, " ".join(NAME_WANT[cls])))


# --- Chapters in the contents, the bookmarks and the running heads --------

TOC_BODY = ("\\pagestyle{headings}\n\\tableofcontents\n\\part{篇 Part}\n\\chapter{引言 Intro}\n文\\newpage 文\\newpage 文\n"
            "\\appendix\n\\chapter{附 App}\n文\n")
# (class, qvz's options, hyperref before qvz, after it, or not at all, and
# whether the bookmarks carry the numbers)
TOC_CASES = [("report", "", None, False), ("report", "gb2312", "after", True), ("book", "", "before", True),
             ("book", "gb2312", "after", False), ("book", "gb2312", None, False),
             ("book", "englishnames", "after", True)]


def bookmarks(path):
    """The titles of hyperref's bookmarks in its .out file."""
    import re
    out = []
    for m in re.finditer(r"\\BOOKMARK \[[^]]*\]\[[^]]*\]\{[^}]*\}\{((?:[^{}]|\{[^{}]*\})*)\}",
                         open(path, encoding="latin-1").read()):
        text = m.group(1)
        if text.startswith("\\376\\377"):
            raw = re.sub(r"\\([0-7]{3})|\\(.)", lambda e: chr(int(e.group(1), 8)) if e.group(1) else e.group(2),
                         text)
            text = raw.encode("latin-1")[2:].decode("utf-16-be")
        out.append(text)
    return out


def line_text(line):
    """A line's text in order: the Chinese characters and the Latin ones,
    with a space where more than a fifth of an em (of 10 pt) lies between
    two of them."""
    out, last = "", None
    for it in line:
        left, right = (it[2], it[4]) if it[0] == "latin" else (it[1], it[3])
        if last is not None and left - last > 2 * PT:
            out += " "
        out += chr(it[1]) if it[0] == "latin" else it[0]
        last = right
    return out


def check_toc(c, env, work):
    """The numbered chapters in the table of contents as 第一章 and 附录 A
    with a Chinese em (10 pt) after the number, in hyperref's bookmarks
    too, and in the running heads in capitals as the class sets them."""
    for cls, options, hyperref, numbered in TOC_CASES:
        hy = "\\usepackage%s{hyperref}" % ("[bookmarksnumbered]" if numbered else "")
        source = document(TOC_BODY, options, cls, hy if hyperref == "after" else "")
        if hyperref == "before":
            source = source.replace("\\usepackage", hy + "\n\\usepackage", 1)
        name = "toc-%s%s%s%s" % (cls, options, "-hyperref" + hyperref if hyperref else "", "-numbered" * numbered)
        typeset("latex", name, source, env, work, runs=2, encoding="gb2312" if options == "gb2312" else "utf-8")
        pages = items(name + ".dvi", env, work)
        contents = [line_text(l) for l in lines(pages[0])]
        heads = [line_text(lines(p)[0]) for p in pages if lines(p)]
        marks = bookmarks(os.path.join(work, name + ".out")) if hyperref else []
        if options == "englishnames":
            part, want_toc, want_head = "I 篇 Part", ["1 引言 Intro", "A 附 App"], "CHAPTER 1. 引言 INTRO"
        else:
            part, want_toc, want_head = "第一部分 篇 Part", ["第一章 引言 Intro", "附录 A 附 App"], "第一章 引言 INTRO"
        # The bookmark of a part has its number as the class's entry has it.
        want_marks = [part] + (want_toc if numbered else ["引言 Intro", "附 App"])
        want_toc = [part] + want_toc
        wrong = ["no contents line %s (%s)" % (w, " | ".join(contents)) for w in want_toc
                 if not any(t.startswith(w) for t in contents)]
        if not any(want_head in h for h in heads):
            wrong.append("no running head %s (%s)" % (want_head, " | ".join(heads)))
        if hyperref and [m for m in marks if m in want_marks] != want_marks:
            wrong.append("bookmarks %s" % " | ".join(marks))
        c.expect(name, not wrong, "; ".join(wrong) or "contents %s; head %s%s" % (
            ", ".join(want_toc), want_head, "; bookmarks " + ", ".join(want_marks) if hyperref else ""))
        if options != "englishnames":
            # The Chinese em after the number, measured.
            line = next((l for l in lines(pages[0]) if line_text(l).startswith("第一章")), None)
            if line is not None:
                gap = (line[3][1] - line[2][3]) / PT
                c.expect(name, abs(gap - 10) < 0.01, "%.2f pt between 第一章 and its title" % gap)


# --- The dash as one line -------------------------------------------------

DASH_SIZES = [5, 6, 7, 8, 9, 10, 11, 12, 14, 17, 20, 25, 13]


def check_dash(c, env, work, quorvane, qvzfont):
    """One page per size with nothing but "——", for each of the two faces
    that can give the symbols; quorvane renders it, dvipng draws it
    (-T tight: the picture is the ink's box)."""
    body = "\\pagestyle{empty}\n" + "".join(
        "\\fontsize{%d}{%d}\\selectfont ——\\newpage\n" % (s, s + 2) for s in DASH_SIZES)
    typeset("latex", "dash", document(body), env, work)
    for stem, font in (("uming", "/usr/share/fonts/truetype/arphic/uming.ttc"),
                       ("zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc")):
        fonts = os.path.join(work, "fonts-" + stem)
        run([qvzfont, "build", "-o", fonts, font], env, work)
        for dpi in (300, 600):
            out = "dash-%s-%d" % (stem, dpi)
            pk = os.path.join(work, out)
            e = dict(env, QVHZPATH=fonts, QVPKPATH=os.path.join(pk, "dpi$d"))
            run([quorvane, "-q", "-y", "-r%d" % dpi, "dash", out], e, work)
            e = dict(env, PKFONTS=pk + ":", TFMFONTS=pk + ":")
            run(["dvipng", "-q", "-Q", "1", "-D", str(dpi), "-T", "tight", "-o", out + "-%d.png", out + ".dvi"],
                e, work)
            broken = []
            for n, size in enumerate(DASH_SIZES):
                try:
                    w, h, rows = png_gray.read(os.path.join(work, "%s-%d.png" % (out, n + 1)))
                except (ValueError, OSError) as e:
                    raise AssertionError("dvipng's picture: %s" % e)
                runs = []
                for row in rows:
                    ink = [g < 128 for g in row]
                    runs.append(sum(1 for x in range(w) if ink[x] and (x == 0 or not ink[x - 1])))
                if max(runs) != 1 or w < h:
                    broken.append("%dpt (%d runs in a row)" % (size, max(runs)))
            c.expect("dash", not broken, "%s at %d dpi: %s" % (stem, dpi, ", ".join(broken)) if broken
                     else "%s at %d dpi: one unbroken line at %d sizes" % (stem, dpi, len(DASH_SIZES)))


def main():
    texinputs, tfm_dir, quorvane, qvzfont, work = sys.argv[1:6]
    work, env = check_latex.tex_environment(texinputs, tfm_dir, work)
    quorvane, qvzfont = os.path.abspath(quorvane), os.path.abspath(qvzfont)
    places, marks = ext_layout.read(ext_layout.find(texinputs))
    LAYOUT.update(places=places, marks=marks,
                  faces={ext_layout.extension_face(f, e): (f, e) for f in "ABCDE" for e in range(1, 5)})
    c = check_latex.Checks()
    c.attempt("breaks", lambda: check_breaks(c, env, work))
    c.attempt("widths", lambda: check_widths(c, env, work))
    c.attempt("article", lambda: check_article(c, env, work))
    c.attempt("latin", lambda: check_latin(c, env, work))
    c.attempt("names", lambda: check_names(c, env, work))
    c.attempt("toc", lambda: check_toc(c, env, work))
    c.attempt("dash", lambda: check_dash(c, env, work, quorvane, qvzfont))
    print("%d checks failed" % len(c.failures) if c.failures else "all checks passed")
    sys.exit(1 if c.failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks qvz.sty together with the packages Chinese LaTeX documents load.

    check_latex_packages.py TEXINPUTS TFM_DIR QUORVANE QVZFONT WORK_DIR

Each case of CASES is a small document: beamer themes that show the author
in the footline, Chinese text in the preamble and in \\AtBeginDocument,
hyperref with GB 2312 input and with UTF-8 (the class's Chinese names and
the date in bookmarks and metadata, a book's running heads), soulutf8
and soul (the punctuation's compression, "——" and the hanzi-Latin space
as in running text), \\url and \\path, the verbatim of LaTeX, fancyvrb
and listings (every character as it stands).  latex runs once (twice where hyperref's
bookmarks need it); the placeholder pairs of its DVI file, decoded by
Python's gb2312 codec, must give exactly the Chinese text of the case in
page order, the checks of the case must hold (positions and widths from
dvitype's listing, the PDF's bookmarks and metadata read back by qpdf),
and quorvane must take the DVI file.  Two cases also go on through
quorvane with fonts made by qvzfont and dvipdfmx, as a user's document
does.  Last, pdflatex, xelatex and lualatex must stop at the package with
its message.  Exit status 0 when all pass.
"""
import json
import re
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_latex  # noqa: E402
import dvitype_listing  # noqa: E402

PT = 65536
TT_SPACE = 5.25  # the interword space of cmtt10 at 10pt


def lines_of(got):
    """The Chinese text of each line, top to bottom (v of the characters)."""
    rows = {}
    for g in got:
        rows.setdefault(g[4], []).append(g)
    return ["".join(g[0] for g in sorted(rows[v], key=lambda g: g[3])) for v in sorted(rows)]


def gap_after(got, first, second):
    """The distance in points from the start of the character FIRST to the
    start of the next character, SECOND, at the first place where they
    follow each other."""
    for a, b in zip(got, got[1:]):
        if a[0] == first and b[0] == second and a[4] == b[4]:
            return (b[3] - a[3]) / PT
    raise AssertionError("no %s followed by %s on one line" % (first, second))


# --- The checks of the cases: each takes (got, events, name, work) and
# returns a list of faults.

def footline_author(author):
    """The author's name stands at the foot of every page (within 15pt of
    its lowest Chinese text): beamer's footline, measured before the
    document starts."""
    def check(got, events, name, work):
        counts = []
        for e in events:
            if e[0] == "page":
                counts.append(0)
            elif e[0] == "char" and e[1].startswith("qvfnt"):
                counts[-1] += 1
        faults, start = [], 0
        for k, count in enumerate(counts):
            chars, start = got[start:start + count // 2], start + count // 2
            lowest = max((g[4] for g in chars), default=0)
            foot = [g for g in chars if g[4] >= lowest - 15 * PT]
            text = "".join(g[0] for g in sorted(foot, key=lambda g: (g[4], g[3])))
            if author not in text:
                faults.append("page %d: the foot of the page has %r, without %s" % (k + 1, text, author))
        return faults
    check.__doc__ = footline_author.__doc__
    return check


def preamble_widths(got, events, name, work):
    """\\settowidth in the preamble measured one character (1em less the
    1sp of the glue behind it); the box made in \\AtBeginDocument holds
    its two characters."""
    log = open(os.path.join(work, name + ".log"), "rb").read().decode("latin-1")
    faults = []
    for key, ems in (("width", 1), ("box", 2)):
        m = re.search(r"qvz-%s=([0-9.]+)pt" % key, log)
        if not m or abs(float(m.group(1)) - 10 * ems) > 0.0001:
            faults.append("%s measured %s, not %d em" % (key, m.group(1) + "pt" if m else "nothing", ems))
    return faults


def soul_breaks(got, events, name, work):
    """\\ul and friends draw their rules; in a narrow box the underlined
    Chinese text breaks into lines of whole characters, never before the
    ideographic full stop."""
    faults = []
    rules = sum(1 for c in dvitype_listing.read(name + ".dvi", ENV, work).commands
                if isinstance(c, dvitype_listing.Rule))
    if rules < 10:
        faults.append("only %d rules: soul drew no lines" % rules)
    box = [line for line in lines_of(got) if set(line) <= set("一二三四五六七八九十。")]
    if box != ["一二三四五", "六七八九。", "十一二三四", "五六七八九", "十"]:
        faults.append("the lines of the underlined paragraph are %r" % box)
    so = gap_after(got, "字", "距")
    if abs(so - 12.5) > 0.01:
        faults.append("\\so puts %.2fpt from one character to the next, not 10pt + .25em" % so)
    return faults


# Hanzi, Latin, marks in a row and "——": set in soul's \\ul and \\hl and as
# plain text, their characters stand at the same places.
SOUL_TYPO = "是Donald的， “TeX”。（字）——字2026年"
SOUL_TYPO_HZ = "".join(ch for ch in SOUL_TYPO if ord(ch) > 127)


def soul_like_text(lines):
    """The characters of the last LINES lines, the first half set by soul,
    the second as plain text, stand in the same places: marks closed up,
    "——" in one piece, hanzi and Latin a quarter em apart."""
    def check(got, events, name, work):
        rows = {}
        for g in got:
            rows.setdefault(g[4], []).append(g)
        pos = [[(g[0], g[3] - min(x[3] for x in rows[v])) for g in sorted(rows[v], key=lambda g: g[3])]
               for v in sorted(rows)][-lines:]
        half = lines // 2
        faults = ["line %d: %s, as text %s" % (k + 1, " ".join("%s%.2f" % (c, h / PT) for c, h in a),
                                               " ".join("%s%.2f" % (c, h / PT) for c, h in b))
                  for k, (a, b) in enumerate(zip(pos[:half], pos[half:])) if a != b]
        return faults
    check.__doc__ = soul_like_text.__doc__
    return check


def url_breaks(got, events, name, work):
    """The URL's characters are in the face of typewriter text and at the
    size of the text around them; the long URL breaks between Chinese
    characters."""
    faults = []
    for g in got:
        want = ("A", 10.0) if g[0] in "见和。" else ("B", 8.0 if g[0] in "脚注" else 10.0)
        if (g[1], g[2]) != want:
            faults.append("%s in face %s at %gpt, expected %s at %gpt" % (g[0], g[1], g[2], want[0], want[1]))
    long_lines = [line for line in lines_of(got) if set(line) <= set("很长的中文路径")]
    if len(long_lines) < 2:
        faults.append("the long URL does not break: %r" % lines_of(got))
    return faults[:4]


# The lines of each verbatim form of the case "verbatim": spaces, a Latin
# letter and marks between hanzi.
VERBATIM_LINES = ["中 文", "中  文", "中 文", "中a文", "“中。”文"]
VERBATIM_ONE = "中a。”文"  # in \\Verb, \\verb and \\lstinline
VERBATIM_FORMS = 3 + 4  # three environments of VERBATIM_LINES, then one line each


def verbatim_steps(line):
    """From each Chinese character of LINE to the next: 10pt and a
    typewriter column per character between them."""
    hz = [k for k, ch in enumerate(line) if ord(ch) > 127]
    return [round(10 + (b - a - 1) * TT_SPACE, 2) for a, b in zip(hz, hz[1:])]


def verbatim_spaces(got, events, name, work):
    """Verbatim text shows every character as it stands: every space, no
    space between hanzi and Latin letters, every mark a full em; from one
    Chinese character to the next is 10pt and a typewriter column for
    each character between them."""
    faults = []
    rows = {}
    for g in got:
        rows.setdefault(g[4], []).append(g)
    widths = []
    for v in sorted(rows):
        line = sorted(rows[v], key=lambda g: g[3])
        for a, b in zip(line, line[1:]):
            widths.append(round((b[3] - a[3]) / PT, 2))
    want = []
    for form in range(VERBATIM_FORMS):
        for line in (VERBATIM_LINES if form < 3 else [VERBATIM_ONE if form < 6 else "中 文"]):
            want += verbatim_steps(line)
    if widths != want:
        faults.append("the steps between Chinese characters are %r pt, expected %r" % (widths, want))
    return faults


def url_as_it_stands(got, events, name, work):
    """A URL shows its characters as they stand: the marks a full em each,
    no space between hanzi and Latin letters (（中a） in \\path)."""
    steps = (gap_after(got, "（", "中"), gap_after(got, "中", "）"))
    want = (10, 10 + TT_SPACE)
    return [] if all(abs(a - b) < 0.01 for a, b in zip(steps, want)) else [
        "（ to 中 %.2fpt, 中a to ） %.2fpt, expected %r" % (steps + (want,))]


def verbatim_space_gb(got, events, name, work):
    """The space between two Chinese characters of GB 2312 in Verbatim
    stays."""
    gap = gap_after(got, "中", "文")
    return [] if abs(gap - 10 - TT_SPACE) < 0.01 else ["中 to 文 is %.2fpt in Verbatim" % gap]


def listing_columns(got, events, name, work):
    """In listings' default fixed columns a hanzi takes two columns: the two
    comment lines, one with four hanzi, one with eight Latin letters, end in
    the same column."""
    faults = []
    chars = [e for e in events if e[0] == "char" and not e[1].startswith("qvfnt")]
    ends = {}
    for e in chars:
        if e[3] == ord("X"):
            ends.setdefault(e[5], e[4])
    if len(set(ends.values())) != 1 or len(ends) != 2:
        faults.append("the closing X of the two lines stand at %r" % sorted(ends.values()))
    return faults


def tex_date(name, work):
    """The date of the latex run (year, month, day), from the comment of
    the DVI file's preamble (" TeX output YYYY.MM.DD:HHMM")."""
    with open(os.path.join(work, name + ".dvi"), "rb") as f:
        pre = f.read(270)
    m = re.search(rb"TeX output (\d+)\.(\d+)\.(\d+)", pre[15:15 + pre[14]])
    if not m:
        raise AssertionError("no date in the DVI file's preamble")
    return tuple(int(x) for x in m.groups())


def bookmarks(titles, info):
    """The PDF's bookmarks and its title and author, read back by qpdf from
    the PDF that quorvane and dvipdfmx made."""
    def check(got, events, name, work):
        pdf = to_pdf(name, work)
        data = json.loads(run(["qpdf", "--json", pdf], work))
        faults = []

        def walk(items):
            for o in items:
                yield o["title"]
                yield from walk(o.get("kids", []))
        got_titles = list(walk(data.get("outlines", [])))
        if got_titles != titles:
            faults.append("bookmarks %r, expected %r" % (got_titles, titles))
        trailer = data["qpdf"][1]["trailer"]["value"]
        meta = data["qpdf"][1]["obj:" + trailer["/Info"]]["value"]
        today = tex_date(name, work)
        for key, want in info.items():
            want = want.replace("{today}", "%d年%d月%d日" % today)
            value = meta.get("/" + key, "")
            if value != "u:" + want:
                faults.append("%s is %r, expected %r" % (key, value, want))
        return faults
    check.__doc__ = bookmarks.__doc__
    return check


def shown(got, events, name, work):
    """The whole road of the README: quorvane makes the fonts, dvipdfmx the
    PDF, which has quorvane's PK fonts (Type 3 fonts in a PDF)."""
    pdf = to_pdf(name, work)
    fonts = run(["pdffonts", pdf], work)
    return [] if "Type 3" in fonts else ["no PK font in the PDF:\n" + fonts]


# \\contentsname and \\today in the PDF's metadata: {today} stands for the
# date of the latex run.
TODAY_KEYWORDS = "目录, {today}"

# A case: name, encoding of the source file, latex runs, the document, the
# Chinese text expected in the DVI file in page order, further checks.
CASES = [
    ("beamer-madrid", "utf-8", 1,
     "\\documentclass{beamer}\n\\usepackage{qvz}\n\\usetheme{Madrid}\n"
     "\\title{中文演示}\\author{王小明}\\institute{大学}\\date{今天}\n"
     "\\begin{document}\n\\begin{frame}\\titlepage\\end{frame}\n"
     "\\begin{frame}{第二页}内容\\end{frame}\n\\end{document}\n",
     "中文演示王小明大学今天王小明大学中文演示今天"
     "第二页内容王小明大学中文演示今天",
     [footline_author("王小明"), shown]),
    ("beamer-warsaw", "utf-8", 1,
     "\\documentclass{beamer}\n\\usepackage{qvz}\n\\usetheme{Warsaw}\n"
     "\\title{标题}\\author{李四}\n"
     "\\begin{document}\n\\section{第一节}\n\\begin{frame}{页}正文\\end{frame}\n\\end{document}\n",
     "页正文李四标题",
     [footline_author("李四")]),
    ("beamer-berlin", "utf-8", 1,
     "\\documentclass{beamer}\n\\usepackage{qvz}\n\\usetheme{Berlin}\n"
     "\\title{标题}\\author{张三}\n"
     "\\begin{document}\n\\section{一节}\n\\begin{frame}{页}正文\\end{frame}\n\\end{document}\n",
     "页正文张三标题",
     [footline_author("张三")]),
    ("preamble", "utf-8", 1,
     "\\documentclass{article}\n\\usepackage{qvz}\n"
     "\\newlength\\w \\settowidth{\\w}{中}\\typeout{qvz-width=\\the\\w}\n"
     "\\newsavebox\\logo \\AtBeginDocument{\\sbox\\logo{标志}\\typeout{qvz-box=\\the\\wd\\logo}}\n"
     "\\usepackage[T1]{fontenc}\n"
     "\\begin{document}\n\\usebox\\logo 正文“引号”×é\n\\end{document}\n",
     "标志正文“引号”×é",
     [preamble_widths]),
    # The book's running heads (目录), the chapters' numbers in the contents
    # (第一章, 附录 A; the bookmarks have no numbers without hyperref's
    # bookmarksnumbered) and the class's names in bookmarks and metadata,
    # with GB 2312 input and with UTF-8.
    ("gb-hyperref", "gb2312", 2,
     "\\documentclass{book}\n\\usepackage[gb2312]{qvz}\n"
     "\\usepackage[dvipdfmx,pdfusetitle]{hyperref}\n"
     "\\hypersetup{pdfsubject={主题}, pdfkeywords={\\contentsname, \\today}}\n"
     "\\title{中文书名}\\author{张三}\n"
     "\\begin{document}\n\\maketitle\n\\tableofcontents\n"
     "\\chapter*{\\abstractname}\\addcontentsline{toc}{chapter}{\\abstractname}\n"
     "\\chapter{绪论}\n\\section{引言：概述}\\label{sec:a}\n正文，见\\ref{sec:a}。\n\\end{document}\n",
     "中文书名张三年月日目录摘要第一章绪论引言：概述目录摘要目录第一章绪论引言：概述正文，见。",
     [bookmarks(["摘要", "绪论", "引言：概述"],
                {"Title": "中文书名", "Author": "张三", "Subject": "主题", "Keywords": TODAY_KEYWORDS})]),
    ("utf-hyperref", "utf-8", 2,
     "\\documentclass{report}\n\\usepackage{qvz}\n"
     "\\usepackage[dvipdfmx]{hyperref}\n\\hypersetup{pdfkeywords={\\contentsname, \\today}}\n"
     "\\begin{document}\n\\tableofcontents\n"
     "\\chapter*{\\abstractname}\\addcontentsline{toc}{chapter}{\\abstractname}\n"
     "\\chapter{绪论}\n\\appendix\\chapter{附}\\addcontentsline{toc}{chapter}{\\refname}\n\\end{document}\n",
     "目录摘要第一章绪论附录附参考文献摘要第一章绪论附录附",
     [bookmarks(["摘要", "绪论", "附", "参考文献"], {"Keywords": TODAY_KEYWORDS})]),
    ("soulutf8", "utf-8", 1,
     "\\documentclass{article}\n\\usepackage{qvz}\n\\usepackage{xcolor}\n\\usepackage{soulutf8}\n"
     "\\begin{document}\n\\ul{中文下划线 and English，汉字}\n\n"
     "\\st{删除线}\\hl{高亮（文字）}\\so{字距}\\caps{大写}\n\n"
     "\\noindent\\parbox{55pt}{\\ul{一二三四五六七八九。十一二三四五六七八九十}}\n\n"
     + "\\noindent\\ul{%s}\n\n\\noindent\\hl{%s}\n\n\\noindent %s\n\n\\noindent %s\n" % ((SOUL_TYPO,) * 4)
     + "\\end{document}\n",
     "中文下划线，汉字删除线高亮（文字）字距大写一二三四五六七八九。十一二三四五六七八九十"
     + SOUL_TYPO_HZ * 4,
     [soul_breaks, soul_like_text(4)]),
    ("url", "utf-8", 1,
     "\\documentclass{article}\n\\usepackage{qvz}\n\\usepackage{url}\n\\qvfaces{tt=B}\n"
     "\\begin{document}\n见\\url{https://例子.中国/路径} 和 \\path{目录/文件.tex}"
     "\\footnote{\\url{脚注}}。\n\n"
     "\\noindent\\parbox{60pt}{\\url{http://x/很长的中文路径很长的中文路径}}\n\n\\path{（中a）}\n\\end{document}\n",
     "见例子中国路径和目录文件。很长的中文路径很长的中文路径（中）脚注",
     [url_breaks, url_as_it_stands]),
    ("verbatim", "utf-8", 1,
     "\\documentclass{article}\n\\usepackage{qvz}\n\\usepackage{fancyvrb}\n\\usepackage{listings}\n"
     "\\lstset{basicstyle=\\ttfamily,columns=fullflexible,keepspaces}\n"
     "\\begin{document}\n"
     + "".join("\\begin{%s}\n%s\n\\end{%s}\n" % (env, "\n".join(VERBATIM_LINES), env)
               for env in ("verbatim", "Verbatim", "lstlisting"))
     + "".join("%s|%s|\n\n" % (cmd, VERBATIM_ONE) for cmd in ("\\Verb", "\\verb", "\\lstinline"))
     + "\\begin{BVerbatim}\n中 文\n\\end{BVerbatim}\n\\end{document}\n",
     ("".join(VERBATIM_LINES) * 3 + VERBATIM_ONE * 3 + "中文").replace(" ", "").replace("a", ""),
     [verbatim_spaces]),
    ("listings", "utf-8", 1,
     "\\documentclass{article}\n\\usepackage{qvz}\n\\usepackage{listings}\n"
     "\\begin{document}\n\\begin{lstlisting}[language=C]\n"
     "/* 中文注释 X */\n/* abcdefgh X */\n"
     "char *s = \"字符串\"; // 行注释\n\\end{lstlisting}\n\\end{document}\n",
     "中文注释字符串行注释",
     [listing_columns]),
    ("gb-packages", "gb2312", 1,
     "\\documentclass{article}\n\\usepackage[gb2312]{qvz}\n\\usepackage{listings}\n\\usepackage{url}\n"
     "\\usepackage{soul}\n\\usepackage{fancyvrb}\n"
     "\\begin{document}\n\\begin{lstlisting}[language=C]\n"
     "char *s = \"字符串\"; // 行注释\n\\end{lstlisting}\n\\url{http://例子/路径}\n"
     "\\ul{下划线，和 soul}\\so{字距}\n\\begin{Verbatim}\n中 文\n\\end{Verbatim}\n"
     "\\noindent\\ul{%s}\n\n\\noindent %s\n\\end{document}\n" % ((SOUL_TYPO.translate(check_latex.SAME),) * 2),
     "字符串行注释例子路径下划线，和字距中文" + SOUL_TYPO_HZ * 2,
     [verbatim_space_gb, soul_like_text(2)]),
]

ENGINES = (("pdflatex", "pdfLaTeX making PDF"), ("xelatex", "XeLaTeX"), ("lualatex", "LuaLaTeX"))
ENV = {}
TOOLS = {}


def run(cmd, work, ok=(0,), env=None):
    p = subprocess.run(cmd, env=env or ENV, cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode not in ok:
        raise AssertionError("%s failed (status %d):\n%s" % (" ".join(cmd), p.returncode, out[-3000:]))
    return out


def to_pdf(name, work):
    """quorvane with fonts made by qvzfont, then dvipdfmx, with the
    variables of the README's layout without installing."""
    fonts = os.path.join(work, "fonts")
    if not os.path.exists(os.path.join(fonts, "qvfonts.def")):
        run([TOOLS["qvzfont"], "build", "-q", "-o", fonts,
             "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc:0=wq"], work)
    env = dict(ENV, QVHZPATH=fonts, QVPKPATH="pk/dpi$d", PKFONTS="pk:", TFMFONTS="pk:")
    run([TOOLS["quorvane"], "-q", "-y", "-r300", name, name + "-pdf"], work, env=env)
    run(["dvipdfmx", "-q", "-r", "300", name + "-pdf.dvi"], work, env=env)
    return name + "-pdf.pdf"


def check_case(c, case, work):
    name, encoding, runs, source, want, checks = case
    with open(os.path.join(work, name + ".tex"), "wb") as f:
        f.write(source.encode(encoding))
    for _ in range(runs):
        run(["latex", "-interaction=nonstopmode", "-halt-on-error", name], work)
    events = check_latex.listing(name + ".dvi", ENV, work)
    got = check_latex.chinese(events)
    text = "".join(g[0] for g in got)
    c.expect(name, text == want.translate(check_latex.SAME), "the Chinese text of the DVI file: %s" % text)
    for check in checks:
        faults = check(got, events, name, work)
        c.expect(name, not faults, "; ".join(faults) or " ".join(check.__doc__.split()).split(": ")[0])
    check_latex.through_quorvane(TOOLS["quorvane"], name + ".dvi", len(got), ENV, work)
    c.expect(name, True, "quorvane rewrote %d characters" % len(got))


def check_engine(c, engine, what, work):
    """The wrong engine stops at \\usepackage{qvz} with the commands that
    work, and writes no PDF."""
    name = "engine-" + engine
    with open(os.path.join(work, name + ".tex"), "wb") as f:
        f.write("\\documentclass{article}\n\\usepackage{qvz}\n\\begin{document}\n中文\n\\end{document}\n"
                .encode("utf-8"))
    if shutil.which(engine) is None:
        c.expect(name, False, "%s is missing (scripts/setup.sh installs it)" % engine)
        return
    p = subprocess.run([engine, "-interaction=nonstopmode", name], env=ENV, cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    out = " ".join(out.replace("(qvz)", " ").split())
    message = ("Package qvz Error: qvz is for latex (DVI output) followed by quorvane, not for %s. "
               "Make the PDF with latex %s quorvane -y -t -r600 %s %s-qv dvipdfmx -r 600 %s-qv.dvi"
               % (what, name, name, name, name))
    c.expect(name, p.returncode != 0 and message in out
             and not os.path.exists(os.path.join(work, name + ".pdf")),
             "%s stops with the message (status %d)" % (engine, p.returncode))


def main():
    texinputs, tfm_dir, quorvane, qvzfont, work = sys.argv[1:6]
    work = os.path.abspath(work)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    ENV.update(os.environ)
    ENV["TEXINPUTS"] = ".:%s:" % ":".join(os.path.abspath(d) for d in texinputs.split(":"))
    ENV["TEXFONTS"] = "%s:" % os.path.abspath(tfm_dir)
    TOOLS["quorvane"] = os.path.abspath(quorvane)
    TOOLS["qvzfont"] = os.path.abspath(qvzfont)
    c = check_latex.Checks()
    only = sys.argv[6:]
    for case in CASES:
        if not only or case[0] in only:
            c.attempt(case[0], lambda case=case: check_case(c, case, work))
    for engine, what in ENGINES:
        if not only or engine in only:
            c.attempt(engine, lambda e=engine, w=what: check_engine(c, e, w, work))
    print("%d checks failed" % len(c.failures) if c.failures else "all checks passed")
    sys.exit(1 if c.failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks what LaTeX makes of qvz.sty, through dvitype's listing and quorvane.

    check_latex.py TEXINPUTS TFM_DIR QUORVANE WORK_DIR

TEXINPUTS names the folders of qvz.sty, qvzcore.tex and the generated table
qvzgbtab.tex (colon-separated); TFM_DIR holds the placeholder TFMs.  Every
case of CASES below is a small LaTeX document, run through latex until its
auxiliary files settle (a third run must change nothing).  Its DVI file is
read with dvitype: the placeholder pairs, taken back to GB 2312 bytes and
decoded by Python's own gb2312 codec (not glibc's iconv, which made the
package's table), must give exactly the Chinese text the case expects, in
page order, each character in the expected face (the ZiTi= special before
it) and at the expected size.  Then quorvane rewrites the DVI file, which
must leave no placeholder font and set one character for every pair.
Further checks: the GB 2312 option on the same sources converted by iconv,
line ends, spaces and line breaks, characters outside GB 2312, the option
keeplatin.
Exit status 0 when all pass.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import dvitype_listing  # noqa: E402
import ext_layout  # noqa: E402

PT = 65536
CLOSING = "、。’”〕〉》」』〗】！），．：；？］｝"
OPENING = "‘“〔〈《「『〖【（［｛"

# A case: its name, the preamble after \usepackage{qvz}, the body, and the
# Chinese text expected in the DVI file in page order, as runs of
# (text, face, size in points).  Sizes are those of article at 10pt.
CASES = [
    ("body", "", "中文排版，\n汉字 and English 混排。\n",
     [("中文排版，汉字", "A", 10), ("混排。", "A", 10)]),
    ("toc", "\\qvfaces{bf=B}",
     "\\tableofcontents\n\\section{第一节}正文\n\\subsection{小节}\n",
     [("目录", "B", 14.4), ("第一节", "B", 10), ("小节", "A", 10), ("第一节", "B", 14.4),
      ("正文", "A", 10), ("小节", "B", 12)]),
    ("headings", "\\pagestyle{headings}",
     "\\section{页眉}\n文\\newpage 字\n",
     [("页眉", "A", 10), ("页眉", "A", 14.4), ("文", "A", 10), ("页眉", "A", 10), ("字", "A", 10)]),
    ("markboth", "\\pagestyle{myheadings}",
     "\\markboth{左页}{右页}正\\newpage 反\n",
     [("右页", "A", 10), ("正", "A", 10), ("右页", "A", 10), ("反", "A", 10)]),
    ("twoside", "\\pagestyle{myheadings}",
     "\\markboth{左页}{右页}正\\newpage 反\n",
     [("右页", "A", 10), ("正", "A", 10), ("左页", "A", 10), ("反", "A", 10)]),
    ("caption", "\\qvfaces{sf=C}",
     "\\listoftables\\listoffigures\n"
     "\\begin{table}[h]\\caption{表格}\\end{table}\n"
     "\\begin{figure}[h]\\caption{\\textsf{图形}}\\end{figure}\n",
     [("表格", "A", 14.4), ("表格", "A", 10), ("插图", "A", 14.4), ("图形", "C", 10),
      ("表表格", "A", 10), ("图", "A", 10), ("图形", "C", 10)]),
    ("title", "\\title{标题\\thanks{感谢}}\\author{作者}\\date{日期}",
     "\\maketitle\n",
     [("标题", "A", 17.28), ("作者", "A", 12), ("日期", "A", 12), ("感谢", "A", 8)]),
    ("label", "",
     "\\section{节}\\label{节标签}见第\\ref{节标签}节，第\\pageref{节标签}页。\n",
     [("节", "A", 14.4), ("见第", "A", 10), ("节，第", "A", 10), ("页。", "A", 10)]),
    ("footnote", "\\qvfaces{it=D}",
     "正文\\footnote{脚注\\emph{强调}}。\n",
     [("正文", "A", 10), ("。", "A", 10), ("脚注", "A", 8), ("强调", "D", 8)]),
    ("tabular", "",
     "\\begin{tabular}{|l|c|}\\hline 甲&乙\\\\ \\hline 丙&\\textbf{丁}\\\\ \\hline\\end{tabular}\n",
     [("甲乙丙丁", "A", 10)]),
    ("item", "",
     "\\begin{itemize}\\item[甲] 一\\item 二\\end{itemize}"
     "\\begin{description}\\item[乙] 三\\end{description}\n",
     [("甲一二", "A", 10), ("乙", "A", 10), ("三", "A", 10)]),
    ("sizes", "",
     "{\\tiny 小}{\\scriptsize 小}{\\footnotesize 小}{\\small 小}中{\\large 大}{\\Large 大}"
     "{\\LARGE 大}{\\huge 大}{\\Huge 大}{\\fontsize{13}{16}\\selectfont 大}"
     "{\\fontsize{33.3}{40}\\selectfont 大}\n",
     [("小", "A", 5), ("小", "A", 7), ("小", "A", 8), ("小", "A", 9), ("中", "A", 10),
      ("大", "A", 12), ("大", "A", 14.4), ("大", "A", 17.28), ("大", "A", 20.74),
      ("大", "A", 24.88), ("大", "A", 13), ("大", "A", 33.3)]),
    ("faces", "\\qvfaces{bf=B, sf=C, tt=E}",
     "宋\\textbf{黑\\ziti{D}丁}\\textsf{无{\\bfseries 粗}}\\texttt{等}"
     "\\begin{ziti}{F}环境\\end{ziti}\\withziti{G}{庚}宋\n"
     "\\qvfaces{bf=}\\textbf{宋}\n",
     [("宋", "A", 10), ("黑", "B", 10), ("丁", "D", 10), ("无", "C", 10), ("粗", "B", 10),
      ("等", "E", 10), ("环境", "F", 10), ("庚", "G", 10), ("宋宋", "A", 10)]),
    ("math", "",
     "$x+\\mbox{甲}=乙_{丙^{丁}}$ 戊\n",
     [("甲乙", "A", 10), ("丙", "A", 7), ("丁", "A", 5), ("戊", "A", 10)]),
    ("symbols", "",
     "、。・·―—ˉ‖“”〔〕±×÷∶∈√≠≤∞°′℃＄‰§№☆→⒈⑴①㈠ⅠＡａぁァΑαАаāé┌\n",
     [("、。・·―—ˉ‖“”〔〕±×÷∶∈√≠≤∞°′℃＄‰§№☆→⒈⑴①㈠ⅠＡａぁァΑαАаāé┌", "A", 10)]),
]


def run(cmd, env, cwd, ok=(0,)):
    p = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode not in ok:
        raise AssertionError("%s failed (status %d):\n%s" % (" ".join(cmd), p.returncode, out[-3000:]))
    return p.returncode, out


def document(preamble, body, options="", classoptions=""):
    return ("\\documentclass%s{article}\n\\usepackage%s{qvz}\n%s\n\\begin{document}\n%s\\end{document}\n"
            % ("[%s]" % classoptions if classoptions else "", "[%s]" % options if options else "",
               preamble, body))


def latex_until_settled(name, source, env, work):
    """Writes NAME.tex and runs latex until its auxiliary files stop
    changing; the run after two must change nothing."""
    with open(os.path.join(work, name + ".tex"), "wb") as f:
        f.write(source)
    for ext in ("aux", "toc", "lot", "lof"):
        if os.path.exists(os.path.join(work, name + "." + ext)):
            os.remove(os.path.join(work, name + "." + ext))

    def aux():
        got = {}
        for ext in ("aux", "toc", "lot", "lof"):
            path = os.path.join(work, name + "." + ext)
            if os.path.exists(path):
                got[ext] = open(path, "rb").read()
        return got

    cmd = ["latex", "-interaction=nonstopmode", "-halt-on-error", name]
    run(cmd, env, work)
    run(cmd, env, work)
    before = aux()
    _, log = run(cmd, env, work)
    if aux() != before:
        raise AssertionError("the auxiliary files still change after two runs")
    for warning in ("Rerun", "undefined", "Overfull \\hbox"):
        if warning in log:
            raise AssertionError("latex warns: %s" % warning)
    return log


def listing(dvi, env, work):
    """dvitype's level-4 listing as events: characters with font, size and
    position, specials, page starts."""
    events = []
    for c in dvitype_listing.read(dvi, env, work).commands:
        if isinstance(c, dvitype_listing.Page):
            events.append(("page",))
        elif isinstance(c, dvitype_listing.Char):
            events.append(("char", c.font.name, c.font.size or 0, c.code, c.h, c.v))
        elif isinstance(c, dvitype_listing.Special):
            events.append(("xxx", c.text))
    return events


def chinese(events, dummies=False):
    """The placeholder pairs in page order as (character, face, size in pt,
    h, v, baseline of the Latin character before it or None), the
    character decoded from its GB 2312 bytes by Python's codec."""
    out = []
    face = None
    pending = None
    latin_v = None
    for e in events:
        if e[0] == "xxx" and e[1].startswith("ZiTi="):
            face = e[1][5:]
        elif e[0] == "char" and e[1] == "qvdummy":
            if not dummies:
                raise AssertionError("qvz.sty set a face-control character")
        elif e[0] == "char" and e[1].startswith("qvfnt"):
            if pending is None:
                pending = e
                continue
            a, b = pending, e
            pending = None
            if a[1:3] != b[1:3] or a[5] != b[5]:
                raise AssertionError("the codes of a pair are not side by side: %r %r" % (a, b))
            ch = bytes([a[3] + 128, b[3] + 128]).decode("gb2312")
            out.append((ch, face, round(a[2] / PT, 2), a[4], a[5], latin_v))
        elif e[0] == "char":
            latin_v = e[5]
    if pending is not None:
        raise AssertionError("odd number of placeholder codes")
    return out


# Two GB 2312 positions have a second, more common form (U+00B7 middle
# dot for U+30FB, U+2014 em dash for U+2015) that the package takes too;
# Python's codec reads the positions as the first form.
SAME = str.maketrans("·—", "・―")


def expected_chars(runs):
    return [(ch, face, size) for text, face, size in runs for ch in text.translate(SAME)]


def through_quorvane(quorvane, dvi, pairs, env, work):
    """quorvane rewrites the DVI file: no placeholder font is left, and one
    character of a temporary font stands for every pair."""
    out = dvi.replace(".dvi", "-out.dvi")
    p = subprocess.run([quorvane, "-f", "-q", "-y", dvi, out], cwd=work, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = p.stdout.decode("latin-1")
    if p.returncode != 0 or text:
        raise AssertionError("quorvane (status %d): %s" % (p.returncode, text))
    # The temporary fonts have no TFM files here: dvitype reports them not
    # loaded and their characters invalid; a status of 1 is accepted too.
    result = dvitype_listing.read(out, env, work, ok_status=(0, 1))
    if any(f.name.startswith("qvfnt") or f.name == "qvdummy" for f in result.fonts.values()):
        raise AssertionError("a placeholder font is left in the output")
    count = sum(1 for c in result.commands
                if isinstance(c, dvitype_listing.Char) and not c.put and c.font.name.startswith("tmp"))
    if count != pairs:
        raise AssertionError("%d characters of temporary fonts for %d pairs" % (count, pairs))


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, name, cond, what):
        print("%-6s %-16s %s" % ("ok" if cond else "FAIL", name, what))
        if not cond:
            self.failures.append(name)

    def attempt(self, name, fn):
        try:
            fn()
        except (AssertionError, KeyError, UnicodeDecodeError, IndexError) as e:
            self.expect(name, False, "%s: %s" % (type(e).__name__, e))


def check_case(c, case, env, work, quorvane, options="", convert=False, suffix=""):
    name, preamble, body, runs = case
    label = name + suffix
    source = document(preamble, body, options, "twoside" if name == "twoside" else "").encode("utf-8")
    if convert:
        source = subprocess.run(["iconv", "-f", "UTF-8", "-t", "GB2312"], input=source,
                                stdout=subprocess.PIPE, check=True).stdout
    latex_until_settled(label, source, env, work)
    got = chinese(listing(label + ".dvi", env, work))
    want = expected_chars(runs)
    text = "".join(g[0] for g in got)
    c.expect(label, text == "".join(w[0] for w in want), "the Chinese text of the DVI file: %s" % text)
    faults = ["%s in face %s at %gpt, expected %s at %gpt" % (g[0], g[1], g[2], w[1], w[2])
              for g, w in zip(got, want) if (g[1], g[2]) != (w[1], w[2])]
    c.expect(label, not faults, "; ".join(faults[:4]) or "every character in its face and size")
    # The Chinese characters sit on the Latin baseline of their line (in
    # text; sub- and superscripts are raised and lowered).
    off = [g[0] for g in got if name != "math" and g[5] is not None and g[4] != g[5] and abs(g[4] - g[5]) < 2 * PT]
    c.expect(label, not off, "off the Latin baseline: %s" % "".join(off) if off else "on the Latin baseline")
    through_quorvane(quorvane, label + ".dvi", len(got), env, work)
    c.expect(label, True, "quorvane rewrote %d characters" % len(got))


def check_spacing(c, env, work):
    """A source line end between two Chinese characters gives no space, a
    space between Chinese and Latin text a normal one; lines break between
    Chinese characters, never before closing or after opening punctuation."""
    # Each mark where a line of 30 characters would break without the rule:
    # a closing mark first on the second line, an opening mark last on the
    # first.
    body = ("\\noindent 中\n文 and\n\n"
            + "".join("\\noindent\\parbox{300pt}{%s%s%s}\n\n" % ("字" * 30, ch, "字" * 5) for ch in CLOSING)
            + "".join("\\noindent\\parbox{300pt}{%s%s%s}\n\n" % ("字" * 29, ch, "字" * 6) for ch in OPENING))
    latex_until_settled("spacing", document("", body).encode("utf-8"), env, work)
    events = listing("spacing.dvi", env, work)
    got = chinese(events)
    chars = [e for e in events if e[0] == "char" and e[1].startswith("qvfnt")]
    gap = chars[2][4] - (chars[1][4] + (chars[1][4] - chars[0][4]))
    c.expect("line-end", abs(gap) <= 2, "a line end between two characters leaves %d sp" % gap)
    latin = next(e for e in events if e[0] == "char" and not e[1].startswith("qvfnt"))
    space = latin[4] - (chars[3][4] + (chars[3][4] - chars[2][4]))
    c.expect("space", 3 * PT <= space <= 4 * PT, "a space before a Latin word stays (%.2f pt)" % (space / PT))
    lines = {}
    for g in got[2:]:
        lines.setdefault(g[4], []).append(g)
    faults = []
    for line in lines.values():
        line.sort(key=lambda g: g[3])
        if line[0][0] in CLOSING:
            faults.append("a line starts with " + line[0][0])
        if line[-1][0] in OPENING:
            faults.append("a line ends with " + line[-1][0])
    c.expect("breaks", len(lines) > 10 and not faults,
             "; ".join(faults) or "%d lines, punctuation kept off the line ends" % len(lines))


def check_every_character(c, env, work, quorvane):
    """Every position of GB 2312 that Python's codec knows, typed in UTF-8
    or in GB 2312 with the option gb2312, comes out as its own pair, and
    quorvane takes them all."""
    text = ""
    for row in list(range(1, 10)) + list(range(16, 88)):
        for column in range(1, 95):
            try:
                text += bytes([row + 0xA0, column + 0xA0]).decode("gb2312")
            except UnicodeDecodeError:
                pass
    body = "\\raggedright\n" + "\n".join(text[k:k + 30] for k in range(0, len(text), 30)) + "\n"
    for name, options, encoding in (("every", "", "utf-8"), ("every-gb", "gb2312", "gb2312")):
        latex_until_settled(name, document("", body, options).encode(encoding), env, work)
        got = "".join(g[0] for g in chinese(listing(name + ".dvi", env, work)))
        wrong = [(a, b) for a, b in zip(got, text) if a != b]
        c.expect(name, got == text, "%d of %d characters as typed%s"
                 % (sum(1 for a, b in zip(got, text) if a == b), len(text),
                    ", first wrong: %s for %s" % wrong[0] if wrong else ""))
        through_quorvane(quorvane, name + ".dvi", len(got), env, work)


def check_page_break(c, env, work):
    """A paragraph broken across pages keeps its face on the next page,
    where the output routine puts the running head (here in face B) and
    the previous page's footnote (face C) between its lines."""
    body = "\\section{节}" + "字" * 1000 + "\\footnote{\\textsf{注}}" + "字" * 1000 + "\n"
    latex_until_settled("pagebreak", document("\\qvfaces{sl=B, sf=C}\\pagestyle{headings}", body).encode("utf-8"),
                        env, work)
    events = listing("pagebreak.dvi", env, work)
    got = chinese(events)
    pages = sum(1 for e in events if e[0] == "page")
    faces = {}
    for g in got:
        faces.setdefault(g[0], set()).add(g[1])
    heads = [g for g in got if g[0] == "节" and g[2] == 10]
    c.expect("page-break", pages >= 2 and faces.get("字") == {"A"} and faces.get("注") == {"C"}
             and len(heads) == pages and all(g[1] == "B" for g in heads),
             "%d pages: 字 in faces %s, the footnote in %s, %d running heads in %s"
             % (pages, sorted(faces.get("字", [])), sorted(faces.get("注", [])), len(heads),
                sorted({g[1] for g in heads})))


def check_errors(c, env, work):
    """A character outside GB 2312 that LaTeX cannot set either stops latex
    with the character named."""
    for name, ch, code in (("outside", "𝔸", "1D538"), ("outside2", "☺", "263A"), ("outside3", "ǹ", "01F9"),
                           ("outside4", "ꀀ", "A000")):
        with open(os.path.join(work, name + ".tex"), "wb") as f:
            f.write(document("", "中%s文\n" % ch).encode("utf-8"))
        p = subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", name], env=env, cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out = p.stdout.decode("utf-8", "replace")
        message = "qvz: character U+%s (%s) is not in GB 2312 or its extensions" % (code, ch)
        c.expect("outside-gb2312", p.returncode != 0 and message in out,
                 "latex stops with: %s" % message)


def check_extensions(c, env, work, texinputs, quorvane):
    """Characters outside GB 2312: the marks of rows 10 to 15 and the
    ideographs in the extension faces of the face each character's text
    has (\\ziti, \\qvfaces, \\qvextziti), also through the table of
    contents; the pairs, decoded through qvzexttab.tex read on its own, give
    the source's characters in their faces."""
    places, marks = ext_layout.read(ext_layout.find(texinputs))
    ext_faces = {ext_layout.extension_face(f, e): (f, e) for f in "ABCDE" for e in range(1, 5)}
    for letter, e in zip("EDCB", range(1, 5)):
        ext_faces[letter] = ("F", e)
    body = ("\\tableofcontents\n\\section{臺灣}\n龍〇中\\textbf{體灣}{\\ziti{C}麼}\n"
            "\\qvextziti{f}{edcb}{\\ziti{F}堃}\\footnote{喆}\n")
    # englishnames: the heading of the contents stays Latin, so that every
    # pair in face B is one of the characters above (B is also declared an
    # extension face of F here).
    latex_until_settled("ext", document("\\qvfaces{bf=B}", body, options="englishnames").encode("utf-8"),
                        env, work)
    def decoded(dvi):
        """(character, face) of every pair, decoded through the layout."""
        out, face, pending = [], None, None
        for e in listing(dvi, env, work):
            if e[0] == "xxx" and e[1].startswith("ZiTi="):
                face = e[1][5:]
            elif e[0] == "char" and e[1].startswith("qvfnt"):
                if pending is None:
                    pending = e[3]
                    continue
                out.append(ext_layout.decode((pending, e[3]), face, places, marks, ext_faces))
                pending = None
        return out

    got = [ch + base for ch, base in decoded("ext.dvi")]
    want = ["臺B", "灣B", "臺B", "灣B", "龍A", "〇A", "中A", "體B", "灣B", "麼C", "堃F", "喆A"]
    c.expect("extensions", got == want, "characters and faces %s" % " ".join(got))
    c.expect("extensions", all(ch in places or ch in marks for ch in "臺灣龍〇體麼堃喆"), "all outside GB 2312")
    through_quorvane(quorvane, "ext.dvi", len(got), env, work)

    # soul's underlining and letter spacing take them as any Chinese
    # character.
    latex_until_settled("extsoul", document("\\usepackage{soulutf8}", "\\ul{龍中}\\so{體〇}\n").encode("utf-8"),
                        env, work)
    got = [ch for ch, _ in decoded("extsoul.dvi")]
    c.expect("extensions", "".join(got) == "龍中體〇", "with soulutf8: %s" % "".join(got))


def check_keeplatin(c, env, work):
    """é is the GB 2312 pinyin letter by default; with keeplatin LaTeX
    keeps its own accented letter."""
    for options, want in (("", "é中"), ("keeplatin", "中")):
        name = "latin" + options
        latex_until_settled(name, document("", "café 中\n", options).encode("utf-8"), env, work)
        got = "".join(g[0] for g in chinese(listing(name + ".dvi", env, work)))
        c.expect("keeplatin", got == want, "option '%s': the Chinese characters are %s" % (options, got))


def tex_environment(texinputs, tfm_dir, work):
    """WORK made empty, and the environment in which TeX finds the macros
    and the table (TEXINPUTS) and the placeholder TFMs: (work, env)."""
    work = os.path.abspath(work)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    env = dict(os.environ)
    env["TEXINPUTS"] = ".:%s:" % ":".join(os.path.abspath(d) for d in texinputs.split(":"))
    env["TEXFONTS"] = "%s:" % os.path.abspath(tfm_dir)
    return work, env


def main():
    texinputs, tfm_dir, quorvane, work = sys.argv[1:5]
    work, env = tex_environment(texinputs, tfm_dir, work)
    quorvane = os.path.abspath(quorvane)
    c = Checks()
    for case in CASES:
        c.attempt(case[0], lambda: check_case(c, case, env, work, quorvane))
    # The GB 2312 option: the same documents converted by iconv.
    for case in CASES:
        if case[0] in ("toc", "headings", "caption", "title", "label", "footnote"):
            def gb(case=case):
                check_case(c, case, env, work, quorvane, options="gb2312", convert=True, suffix="-gb")
            c.attempt(case[0] + "-gb", gb)
    c.attempt("spacing", lambda: check_spacing(c, env, work))
    c.attempt("page-break", lambda: check_page_break(c, env, work))
    c.attempt("every-char", lambda: check_every_character(c, env, work, quorvane))
    c.attempt("errors", lambda: check_errors(c, env, work))
    c.attempt("keeplatin", lambda: check_keeplatin(c, env, work))
    c.attempt("extensions", lambda: check_extensions(c, env, work, texinputs, quorvane))
    print("%d checks failed" % len(c.failures) if c.failures else "all checks passed")
    sys.exit(1 if c.failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that the TeX files of an installation are found with nothing set.

    check_install.py CMAKE BUILD_DIR QV_TEXMF WORK_DIR

Installs the build with cmake --install into WORK_DIR/prefix, points
TEXMFHOME at the installed TeX tree (as a personal installation with
-DQV_TEXMF=$HOME/texmf would be found) and typesets, with no TEXINPUTS
or TEXFONTS: a UTF-8 LaTeX document with \\usepackage{qvz}, and a plain
TeX document with \\input qvz \\qvencoding{utf8}.  Each log must show the
installed files read, and dvitype must find the Chinese characters of the
source in the DVI file.  Exit status 0 when all pass; 77 (skipped) when
QV_TEXMF is an absolute folder, which an install under another prefix
would still write to.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import dvitype_listing  # noqa: E402


def run(cmd, env, cwd):
    p = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0:
        sys.exit("%s failed (status %d):\n%s" % (" ".join(cmd), p.returncode, out[-3000:]))
    return out


def pairs(dvi, env, work):
    """The GB 2312 characters of the placeholder pairs, in order."""
    try:
        listing = dvitype_listing.read(dvi, env, work)
    except dvitype_listing.Failed as e:
        sys.exit(str(e))
    codes = [c.code + 128 for c in listing.commands
             if isinstance(c, dvitype_listing.Char) and c.font.name.startswith("qvfnt")]
    return bytes(codes).decode("gb2312")


def main():
    cmake, build, tree, work = sys.argv[1:5]
    if os.path.isabs(tree):
        print("QV_TEXMF is the absolute folder %s: not installing there" % tree)
        sys.exit(77)
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    env = {k: v for k, v in os.environ.items() if k not in ("TEXINPUTS", "TEXFONTS", "TFMFONTS")}
    run([cmake, "--install", os.path.abspath(build), "--prefix", prefix], env, work)
    texmf = os.path.join(prefix, tree)
    env["TEXMFHOME"] = texmf

    failures = []
    documents = [
        ("latex", "paper.tex", "\\documentclass{article}\n\\usepackage{qvz}\n\\begin{document}\n"
                               "\\section{标题}中文，排版。\n\\end{document}\n", "标题中文，排版。",
         ["tex/latex/qvz/qvz.sty", "tex/latex/qvz/qvzpkgs.tex", "tex/generic/qvz/qvzcore.tex",
          "tex/generic/qvz/qvzgbtab.tex", "tex/generic/qvz/qvzexttab.tex"]),
        ("tex", "plain.tex", "\\input qvz \\qvencoding{utf8}\n中文，排版。\n\\bye\n", "中文，排版。",
         ["tex/plain/qvz/qvz.tex", "tex/generic/qvz/qvzcore.tex", "tex/generic/qvz/qvzgbtab.tex",
          "tex/generic/qvz/qvzexttab.tex"]),
    ]
    for program, name, source, chinese, files in documents:
        with open(os.path.join(work, name), "w", encoding="utf-8") as f:
            f.write(source)
        run([program, "-interaction=nonstopmode", "-halt-on-error", name], env, work)
        log = open(os.path.join(work, name.replace(".tex", ".log")), encoding="latin-1").read().replace("\n", "")
        missing = [f for f in files if os.path.join(texmf, f) not in log]
        got = pairs(name.replace(".tex", ".dvi"), env, work)
        ok = not missing and got == chinese
        print("%-6s %-6s %s" % ("ok" if ok else "FAIL", program,
                                "installed files read, characters %s" % got if not missing
                                else "not read from the installation: %s" % ", ".join(missing)))
        if not ok:
            failures.append(program)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

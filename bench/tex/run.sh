#!/usr/bin/env bash
# How long TeX takes to load qvz.sty, most of it the Unicode to GB 2312
# table (qvzgbtab.tex, 7447 lines) that the package reads as it loads and
# that \qvencoding{utf8} reads in plain TeX, and in it the layout of the
# characters outside GB 2312 (qvzexttab.tex, 510 lines); and how long the
# first use of extension characters costs.
#
#   bench/tex/run.sh [BUILD_DIR]     (default build/; needs the table and
#                                     the placeholder TFMs built there)
#
# 1. Inside TeX: pdfTeX's \pdfelapsedtime around \usepackage{qvz} (the
#    package, qvzcore.tex, the table and qvzpkgs.tex), over 20 runs (mean
#    and spread, milliseconds).
# 2. Whole runs with hyperfine: latex on a one-line article without and
#    with \usepackage{qvz}, and plain tex without and with
#    \qvencoding{utf8}; the differences are what the package costs a run.
# 3. The Chinese typography per character: latex on the 17-page article of
#    dense punctuation that tex/tests/check_punct.py generates, with the
#    default style (quanjiao, hanzi-Latin space) and with legacypunct and
#    nolatinspace (the line rules of the plain macros only).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

build_dir="$(cd "${1:-$QV_ROOT/build}" && pwd)"
[ -f "$build_dir/tex/qvzgbtab.tex" ] || die "no $build_dir/tex/qvzgbtab.tex (build the target qv_tex_table)"
[ -f "$build_dir/tex/tfm/qvfnt10.tfm" ] || die "no placeholder TFMs in $build_dir/tex/tfm (target qv_tex_fonts)"
command -v hyperfine >/dev/null || die "hyperfine is missing (scripts/setup.sh installs it)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export TEXINPUTS=".:$QV_ROOT/tex:$build_dir/tex:" TEXFONTS="$build_dir/tex/tfm:"

cat >timer.tex <<'TEX'
\documentclass{article}
\pdfresettimer
\usepackage{qvz}
\typeout{qvz-table-time: \the\pdfelapsedtime}
\makeatletter
\pdfresettimer
\begingroup \catcode`\^^M=5 \def\qv@t#1 #2 #3 {}\input qvzexttab.tex \endgroup
\typeout{qvz-ext-time: \the\pdfelapsedtime}
\makeatother
\begin{document}
中文
\makeatletter
\pdfresettimer 龍體灣麼喆堃玥珺犇镕\typeout{qvz-ext-chars-time: \the\pdfelapsedtime}
\makeatother
\end{document}
TEX
printf '\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n' >base.tex
printf '\\documentclass{article}\n\\usepackage{qvz}\n\\begin{document}\n中文\n\\end{document}\n' >package.tex
printf '\\input qvz\nx\n\\bye\n' >plain.tex
printf '\\input qvz \\qvencoding{utf8}\n中文\n\\bye\n' >plainutf8.tex

say "\\usepackage{qvz} inside TeX (\\pdfelapsedtime, 20 runs)"
for i in $(seq 20); do latex -interaction=nonstopmode timer.tex </dev/null; done >runs.txt
for what in table ext ext-chars; do
  sed -n "s/.*qvz-$what-time: //p" runs.txt |
    awk -v what="$what" '{ ms = $1 / 65.536; s += ms; q += ms * ms; if (NR == 1 || ms < lo) lo = ms; if (ms > hi) hi = ms }
      END { m = s / NR; printf "%-10s mean %.2f ms, sd %.2f ms, min %.2f ms, max %.2f ms over %d runs\n",
            what, m, sqrt(q / NR - m * m), lo, hi, NR }'
done
echo "(table: \\usepackage{qvz}, both tables; ext: qvzexttab.tex alone; ext-chars: the first use of ten extension characters)"

say "whole runs (hyperfine)"
hyperfine -N --warmup 3 --runs 30 \
  'latex -interaction=nonstopmode base.tex' 'latex -interaction=nonstopmode package.tex' \
  'tex -interaction=nonstopmode plain.tex' 'tex -interaction=nonstopmode plainutf8.tex'

say "typography: the dense article, quanjiao against legacypunct (hyperfine)"
python3 - "$QV_ROOT/tex/tests" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import check_punct
text = "\\section{标点}\n" + check_punct.article_text()
open("dense.tex", "w", encoding="utf-8").write(check_punct.document(text))
open("legacy.tex", "w", encoding="utf-8").write(check_punct.document(text, "legacypunct,nolatinspace"))
PY
hyperfine -N --warmup 2 --runs 20 \
  'latex -interaction=nonstopmode legacy.tex' 'latex -interaction=nonstopmode dense.tex'

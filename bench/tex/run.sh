#!/usr/bin/env bash
# How long TeX takes to load qvz.sty, most of it the Unicode to GB 2312
# table (qvzgbtab.tex, 7447 lines) that the package reads as it loads and
# that \qvencoding{utf8} reads in plain TeX.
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
\begin{document}
中文
\end{document}
TEX
printf '\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n' >base.tex
printf '\\documentclass{article}\n\\usepackage{qvz}\n\\begin{document}\n中文\n\\end{document}\n' >package.tex
printf '\\input qvz\nx\n\\bye\n' >plain.tex
printf '\\input qvz \\qvencoding{utf8}\n中文\n\\bye\n' >plainutf8.tex

say "\\usepackage{qvz} inside TeX (\\pdfelapsedtime, 20 runs)"
for i in $(seq 20); do
  latex -interaction=nonstopmode timer.tex </dev/null | sed -n 's/^qvz-table-time: //p'
done | awk '{ ms = $1 / 65.536; s += ms; q += ms * ms; if (NR == 1 || ms < lo) lo = ms; if (ms > hi) hi = ms }
  END { m = s / NR; printf "package load: mean %.1f ms, sd %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
        m, sqrt(q / NR - m * m), lo, hi, NR }'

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

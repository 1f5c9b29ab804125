#!/usr/bin/env bash
# Output checks for speed work on the DVI passes: a change to the page
# interpreter, the font handlers, the inventory or the streams must not move
# a byte of the output DVI nor of the console text.
#
#   bench/dvi/same_output.sh record    # before the change
#   bench/dvi/same_output.sh compare   # after it: exit status 1 on any difference
#
# Runs quorvane over many documents with many option sets and records, in
# BUILD/same-output-dvi/<mode>/, one file per run: its exit status, its
# standard output and standard error streams byte for byte (page reports
# with their carriage returns, warnings and fatal messages with their line
# numbers, in their order), and the sha256 of the output DVI (or that there
# is none).  The documents:
#   - the TeX sample of the tests (tests/data/sample.tex, typeset by the build);
#   - the demonstration document tex/demo.tex, typeset with plain TeX;
#   - the 2000-page benchmark document of bench/dvi/run.sh (gen_dvi.py);
#   - LaTeX articles of gen_latex.py typeset with qvz.sty: the 400-page one
#     of bench/dvi/run.sh and two short ones (a ZiTi= special before every
#     Chinese character, headings and bold text in face B, italics in C,
#     passages in D that run over page breaks, symbols, English, footnotes,
#     floats and mathematics between the lines of a paragraph);
#   - gen_manyfaces.py's documents: 500 and 100 Chinese fonts under 26
#     faces each, a few characters in each of their (font, plane) pairs;
#   - the generated documents of same_docs.py: every DVI command, faces,
#     pushes and pops, Kalbent, BMF pictures, many fonts, long specials,
#     undefined opcodes, the fatal errors, and damaged and truncated copies.
# Options: -b, -b1, -b2, -c, -p, -m, -r, -q, the overwrite question, and
# output files that are there already.  One
# whole run with PK fonts (the demo with the build's compiled fonts) checks
# the console text of glyph production too.
#
# Environment (optional): QV_BUILD_DIR, the build directory (build/ of the
# tree); QV_QUORVANE, the program to run instead of the build's (so that a
# saved copy of an older build can record).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

mode="${1:-}"
[ "$mode" = record ] || [ "$mode" = compare ] || die "usage: $0 record|compare"
build_dir="${QV_BUILD_DIR:-$QV_ROOT/build}"
quorvane="${QV_QUORVANE:-}"
if [ -z "$quorvane" ]; then
  build "$build_dir" quorvane qv_test_data >/dev/null
  quorvane="$(program "$build_dir" quorvane)"
fi
[ -f "$build_dir/tex/qvzgbtab.tex" ] || build "$build_dir" qv_tex_table >/dev/null
[ -x "$quorvane" ] || die "no quorvane program"
quorvane="$(cd "$(dirname "$quorvane")" && pwd)/$(basename "$quorvane")"

tfm_dir="$build_dir/tex/tfm"
sample="$build_dir/tests/data/sample/sample.dvi"
[ -f "$tfm_dir/qvfnt10.tfm" ] && [ -f "$sample" ] || die "the build has no TFMs or no sample.dvi"

work="$build_dir/same-output-dvi/docs"
out="$build_dir/same-output-dvi/$mode"
mkdir -p "$work"
rm -rf "$out"
mkdir -p "$out"
cd "$work"

# The documents, made once (they do not depend on the program).
if [ ! -f .made ]; then
  python3 "$QV_ROOT/bench/dvi/same_docs.py" .
  python3 "$QV_ROOT/bench/dvi/gen_dvi.py" --pages 2000 --out book.dvi
  cp "$sample" sample.dvi
  cp "$QV_ROOT/tests/data/pic.bmf" "$QV_ROOT/tests/data/pic.pcx" .
  iconv -f UTF-8 -t GB2312 "$QV_ROOT/tex/demo.tex" >qvdemo.tex
  TEXINPUTS=".:$QV_ROOT/tex:" TEXFONTS="$tfm_dir:" \
    tex -interaction=nonstopmode -halt-on-error qvdemo.tex </dev/null >tex.log 2>&1 ||
    { cat tex.log >&2; die "tex failed on the demo document"; }
  touch .made
fi
[ -f manyfaces.dvi ] || python3 "$QV_ROOT/bench/dvi/gen_manyfaces.py" --fonts 500 --out manyfaces.dvi
[ -f manyfaces-small.dvi ] || python3 "$QV_ROOT/bench/dvi/gen_manyfaces.py" --fonts 100 --chars 1 --out manyfaces-small.dvi
if [ ! -f latex-article.dvi ]; then
  # name, pages, seed
  for article in "latex-short1 12 2" "latex-short2 30 3" "latex-article 400 1"; do
    set -- $article
    python3 "$QV_ROOT/bench/dvi/gen_latex.py" --pages "$2" --seed "$3" --out "$1.tex"
    TEXINPUTS=".:$QV_ROOT/tex:$build_dir/tex:" TEXFONTS="$tfm_dir:" \
      latex -interaction=nonstopmode -halt-on-error "$1.tex" </dev/null >latex.log 2>&1 ||
      { tail -20 latex.log >&2; die "latex failed on $1.tex"; }
  done
fi

export QVPKPATH='pk/dpi$d'
export QVHZPATH=fonts-none
n=0
# run NAME INPUT [options...]: one run of quorvane, recorded as NAME.
# With STALE set to a size, the output file is there already, holding that
# many bytes of other text, and the run gives it its new contents.
run() {
  local name="$1" input="$2"; shift 2
  rm -f result.dvi
  if [ -n "${STALE:-}" ]; then { yes stale || true; } | head -c "$STALE" >result.dvi; fi
  local status=0
  "$quorvane" "$@" "$input" result.dvi </dev/null >"$out/$name.stdout" 2>"$out/$name.stderr" || status=$?
  {
    echo "status $status"
    if [ -f result.dvi ]; then sha256sum <result.dvi | cut -d' ' -f1; else echo "no output"; fi
  } >"$out/$name.result"
  n=$((n + 1))
}

option_sets=("-f -y" "-f -y -q" "-f -y -c32-127" "-f -y -c0-63 -pabc" "-f -y -m2000" "-f -y -b" "-f -y -b1"
  "-f -y -b2 -q" "-f -y -r600x300 -c100-100")
i=0
for opts in "${option_sets[@]}"; do
  # shellcheck disable=SC2086
  for doc in sample qvdemo mixed-1 mixed-2 kalbent faces manyfonts longspecial bmf latex-short1 latex-short2 manyfaces-small; do
    run "$doc.opt$i" "$doc.dvi" $opts
  done
  i=$((i + 1))
done
for doc in mixed-3 book latex-article manyfaces; do
  run "$doc" "$doc.dvi" -f -y
  run "$doc.q" "$doc.dvi" -f -y -q -b
done
run latex-article.c "latex-article.dvi" -f -y -q -c32-127
run manyfaces.c "manyfaces.dvi" -f -y -q -c0-255
for doc in undefined odd overflow underflow; do
  run "$doc" "$doc.dvi" -f -y
  run "$doc.q" "$doc.dvi" -f -y -q
done
for f in trunc-*.dvi noise-*.dvi; do
  run "${f%.dvi}" "$f" -f -y
done

# Output files that are there already, shorter and longer than the new
# contents, under runs that succeed and runs that fail.
for stale in 300 20000000; do
  for doc in sample qvdemo mixed-1 kalbent bmf book latex-short1 trunc-00 noise-00; do
    [ -f "$doc.dvi" ] || continue
    STALE=$stale run "$doc.stale$stale" "$doc.dvi" -f -y
  done
done

# The overwrite question, answered from the standard input stream.
for answer in "  yes" "n" ""; do
  echo old >result.dvi
  status=0
  printf '%s\n' "$answer" | "$quorvane" -f sample.dvi result.dvi >"$out/ask-$n.stdout" 2>"$out/ask-$n.stderr" || status=$?
  { echo "status $status"; sha256sum <result.dvi | cut -d' ' -f1; } >"$out/ask-$n.result"
  n=$((n + 1))
done

# A whole run with PK fonts, when the build has compiled the demo fonts.
if [ -f "$build_dir/qvzfonts/qvfonts.def" ]; then
  rm -rf pk
  QVHZPATH="$build_dir/qvzfonts" run demo-pk qvdemo.dvi -y -r300
  (cd pk/dpi888 && sha256sum *.pk) >"$out/demo-pk.sha256"
  rm -rf pk
fi
rm -f result.dvi
echo "$n runs recorded in $out"

if [ "$mode" = compare ]; then
  [ -d "$build_dir/same-output-dvi/record" ] || die "nothing recorded: run '$0 record' first"
  if diff -r "$build_dir/same-output-dvi/record" "$out" >/dev/null; then
    echo "same output"
  else
    diff -rq "$build_dir/same-output-dvi/record" "$out" | head -20 >&2
    echo "OUTPUT CHANGED" >&2
    exit 1
  fi
fi

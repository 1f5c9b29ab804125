#!/usr/bin/env bash
# Output checks for speed work on the Type 1 path: a change to the outline
# decoder, the placement of outlines or the Type 1 writer must not move a
# single byte of the files written with -t.
#
#   bench/t1/same_output.sh record    # before the change
#   bench/t1/same_output.sh compare   # after it: exit status 1 on any difference
#
# Takes the document and the compiled fonts of bench/pk/run.sh (run it once
# first) and records, in BUILD/same-output-t1/<mode>/, the sha256 sums of
# every Type 1 file, map file and output DVI of whole runs with -t at 300,
# 600 and 1200 dpi, with a code range (-c), a prefix (-p), a magnification
# (-m) and an unequal resolution (-r600x300); then the same document from
# the same font compiled as types 2 and 3 (scrambled records, Huffman
# codes), from WenQuanYi Zen Hei (whose overlapping strokes the compiler
# merges), and a second document with the symbols of rows 1 to 9 and the
# CJK marks beyond GB 2312.  The documents' DVI files are kept with the
# record (bench/pk/run.sh typesets them anew, with another date in their
# preambles), and compared runs read those copies.
#
# Environment (optional): QV_BUILD_DIR, the build directory (build/ of the
# tree); QV_QUORVANE, the program to run instead of the build's (so that a
# saved copy of an older build can record).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

case "${1:-}" in
  record | compare) mode="$1" ;;
  *) die "usage: $0 record|compare" ;;
esac
work="${QV_BUILD_DIR:-$QV_ROOT/build}/bench-pk"
[ -f "$work/fonts/qvfonts.def" ] || die "run bench/pk/run.sh first (no compiled fonts in $work)"
build_dir="$(dirname "$work")"
if [ -n "${QV_QUORVANE:-}" ]; then
  quorvane="$QV_QUORVANE"
else
  build "$build_dir" quorvane >/dev/null
  quorvane="$(program "$build_dir" quorvane)"
fi
[ -x "$quorvane" ] || die "no quorvane to run"
build "$build_dir" qvzfont >/dev/null
qvzfont="$(program "$build_dir" qvzfont)"
[ -f "$QV_FONT_ZENHEI" ] || die "$QV_FONT_ZENHEI is missing (Debian fonts-wqy-zenhei)"

root="$build_dir/same-output-t1"
out="$root/$mode"
rm -rf "$out"
mkdir -p "$out"
cd "$work"
# The compiled fonts the runs read besides bench/pk/run.sh's, made once.
[ -f fonts-t2/qvfonts.def ] || "$qvzfont" build -q -t 2 -o fonts-t2 "$QV_FONT_UMING"
[ -f fonts-t3/qvfonts.def ] || "$qvzfont" build -q -t 3 -o fonts-t3 "$QV_FONT_UMING"
[ -f fonts-zenhei/qvfonts.def ] || "$qvzfont" build -q -o fonts-zenhei "$QV_FONT_ZENHEI"
if [ "$mode" = record ]; then
  cp hanzi.dvi "$root/hanzi.dvi"
  # Every symbol of rows 1 to 9, then the marks of rows 10 to 15 that the
  # symbol file holds, a line of hanzi between them.
  python3 - <<'PY'
lines = [r"\nopagenumbers\parindent=0pt\font\qv=qvfnt10 \qv", r"\special{ZiTi=A}"]
pairs = ['\\char"%02X\\char"%02X' % (row + 32, col + 32) for row in range(1, 16) for col in range(1, 95)]
hanzi = ['\\char"%02X\\char"%02X' % (16 + 32, col + 32) for col in range(1, 95)]
pairs = pairs[:9 * 94] + hanzi + pairs[9 * 94:]
lines += ["\\hbox{" + "".join(pairs[i:i + 40]) + "}" for i in range(0, len(pairs), 40)]
lines.append(r"\bye")
open("symbols.tex", "w").write("\n".join(lines) + "\n")
PY
  TEXFONTS="$work/tfm:" tex -interaction=nonstopmode -halt-on-error symbols.tex </dev/null >symbols.log 2>&1 ||
    die "tex failed on the symbols document (see $work/symbols.log)"
  cp symbols.dvi "$root/symbols.dvi"
fi
[ -f "$root/hanzi.dvi" ] && [ -f "$root/symbols.dvi" ] || die "nothing recorded: run '$0 record' first"
export QVHZPATH=fonts
run() {  # label, options... (the document: $document, default hanzi)
  local label="$1"
  shift
  rm -rf same-t1
  QVPKPATH='same-t1/dpi$d' "$quorvane" -y -q -t "$@" "$root/${document:-hanzi}.dvi" same-t1.dvi
  (cd same-t1 && sha256sum *.pfb *.map ../same-t1.dvi) >"$out/$label.sha256"
}
run r300 -r300
run r600 -r600
run r1200 -r1200
run r600x300 -r600x300
run range -r600 -c33-126
run prefix -r600 -pzh
run mag -r600 -m1440
QVHZPATH=fonts-t2 run type2 -r600
QVHZPATH=fonts-t3 run type3 -r600
QVHZPATH=fonts-zenhei run zenhei -r600
document=symbols run symbols -r600
document=symbols QVHZPATH=fonts-t3 run symbols-type3 -r300
rm -rf same-t1 same-t1.dvi

[ "$mode" = record ] || same_outputs "$root/record" "$out"

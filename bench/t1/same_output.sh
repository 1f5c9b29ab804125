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
# (-m) and an unequal resolution (-r600x300).  The document's DVI is
# kept with the record (bench/pk/run.sh typesets it anew, with another
# date in its preamble), and compared runs read that copy.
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

root="$build_dir/same-output-t1"
out="$root/$mode"
rm -rf "$out"
mkdir -p "$out"
[ "$mode" = record ] && cp "$work/hanzi.dvi" "$root/hanzi.dvi"
[ -f "$root/hanzi.dvi" ] || die "nothing recorded: run '$0 record' first"
cd "$work"
export QVHZPATH=fonts
run() {  # label, options...
  local label="$1"
  shift
  rm -rf same-t1
  QVPKPATH='same-t1/dpi$d' "$quorvane" -y -q -t "$@" "$root/hanzi.dvi" same-t1.dvi
  (cd same-t1 && sha256sum *.pfb *.map ../same-t1.dvi) >"$out/$label.sha256"
}
run r300 -r300
run r600 -r600
run r1200 -r1200
run r600x300 -r600x300
run range -r600 -c33-126
run prefix -r600 -pzh
run mag -r600 -m1440
rm -rf same-t1 same-t1.dvi

[ "$mode" = record ] || same_outputs "$root/record" "$out"

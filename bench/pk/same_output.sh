#!/usr/bin/env bash
# Output checks for speed work: a change to the renderer, the packer or the
# PK writer must not move a single bit.
#
#   bench/pk/same_output.sh record    # before the change
#   bench/pk/same_output.sh compare   # after it: exit status 1 on any difference
#
# Takes the document and the compiled fonts of bench/pk/run.sh (run it once
# first) and records, in BUILD/same-output/<mode>/:
#   - the sha256 sums of every PK file of a whole run at 300, 600, 1200 and
#     2400 dpi;
#   - the listing of qv_bench_checksum (every bitmap and packed raster of AR
#     PL UMing compiled as the three file types, and of damaged copies, at
#     twelve sizes), and the same for the fonts the build compiled.
#
# Environment (optional): QV_BUILD_DIR, the build directory (build/ of the
# tree).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

mode="${1:-}"
[ "$mode" = record ] || [ "$mode" = compare ] || die "usage: $0 record|compare"
build_dir="${QV_BUILD_DIR:-$QV_ROOT/build}"
work="$build_dir/bench-pk"
[ -f "$work/hanzi.dvi" ] && [ -d "$work/fonts" ] || die "run bench/pk/run.sh first (no $work/hanzi.dvi)"

build "$build_dir" quorvane qv_bench_checksum >/dev/null
quorvane="$(program "$build_dir" quorvane)"
checksum="$(program "$build_dir" qv_bench_checksum)"
[ -n "$quorvane" ] && [ -n "$checksum" ] || die "the build is missing a program"

out="$build_dir/same-output/$mode"
rm -rf "$out"
mkdir -p "$out"
cd "$work"
export QVHZPATH=fonts
for dpi in 300 600 1200 2400; do
  rm -rf same-pk
  QVPKPATH='same-pk/dpi$d' "$quorvane" -y -q -r"$dpi" hanzi.dvi same.dvi
  (cd same-pk/dpi888 && sha256sum *.pk) >"$out/pk-$dpi.sha256"
done
rm -rf same-pk same.dvi
"$checksum" >"$out/checksum.txt"
compiled=("$build_dir"/qvzfonts/*.qvz)
[ -f "${compiled[0]}" ] && "$checksum" "${compiled[@]}" >"$out/checksum-compiled.txt"

if [ "$mode" = compare ]; then
  [ -d "$build_dir/same-output/record" ] || die "nothing recorded: run '$0 record' first"
  if diff -r "$build_dir/same-output/record" "$out"; then
    echo "same output"
  else
    echo "OUTPUT CHANGED" >&2
    exit 1
  fi
fi

#!/usr/bin/env bash
# Memory and time of the DVI passes over documents of many (Chinese font,
# face) pairs: gen_manyfaces.py's document with 250 to 4000 placeholder
# fonts under 26 faces each (53 planes a font, a few characters in each).
#
#   bench/dvi/manyfaces.sh [FONTS...]     (default 250 500 1000 2000 4000)
#
# Prints, for each document, its size, the number of distinct characters,
# quorvane's time (-f -q -y, best of three) and its peak resident memory,
# and both per distinct character: they should stay about the same from one
# size to the next, the inventory's cost following what the document uses.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

build_dir="$QV_ROOT/build"
work="$build_dir/bench-manyfaces"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: run scripts/setup.sh"
mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
build "$build_dir" quorvane >/dev/null
quorvane="$(program "$build_dir" quorvane)"
[ -n "$quorvane" ] || die "the build made no quorvane program"
mkdir -p "$work"
cd "$work"

[ $# -gt 0 ] || set -- 250 500 1000 2000 4000
printf '%6s %10s %9s %9s %9s %11s %11s\n' fonts "DVI bytes" chars "ms" "peak MB" "ns a char" "bytes a char"
for fonts in "$@"; do
  python3 "$QV_ROOT/bench/dvi/gen_manyfaces.py" --fonts "$fonts" --out "many-$fonts.dvi"
  best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o time.txt "$quorvane" -f -y "many-$fonts.dvi" out.dvi >/dev/null 2>err.txt
    read -r seconds kb <time.txt
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $seconds < $best else 1)"; then best=$seconds; best_kb=$kb; fi
  done
  chars=$(sed -n 's/.*Number of Chinese characters=\([0-9]*\).*/\1/p' err.txt)
  python3 - "$fonts" "$(stat -c %s "many-$fonts.dvi")" "$chars" "$best" "$best_kb" <<'EOF'
import sys
fonts, size, chars, seconds, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
print("%6s %10d %9d %9.0f %9.1f %11.0f %11.0f" % (fonts, size, chars, seconds * 1e3, kb / 1024, seconds * 1e9 / chars, kb * 1024 / chars))
EOF
done

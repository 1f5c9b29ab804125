#!/usr/bin/env bash
# Fitted builds: AR PL UMing and WenQuanYi Zen Hei compiled as today
# (no --dpi) and fitted to 300, 455, 600 and 888 dpi (a 10 pt character
# of 42, 63, 83 and 123 pixels), then every hanzi of both levels compared
# with FreeType by qvzfont compare: at each resolution's own size and at
# 0.8 and 1.44 times it (footnotes and headings set from the same files).
#
#   bench/qvzfont/fitted.sh
#
# Prints one line per font, build and size: mean IoU against FreeType
# unhinted and hinted, FreeType's own hinted-to-unhinted agreement, and
# the ink ratio driver/FreeType unhinted beside FreeType's own
# hinted/unhinted one; then the compile time of each
# build (hyperfine) and the bytes of its files.
#
# Environment (optional): QV_BENCH_RUNS, timed runs of each build (3);
# QV_BUILD_DIR, the build directory (build/ of the tree).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

runs="${QV_BENCH_RUNS:-3}"
build_dir="${QV_BUILD_DIR:-$QV_ROOT/build}"
work="$build_dir/bench-qvzfont"
for f in "$QV_FONT_UMING" "$QV_FONT_ZENHEI"; do [ -f "$f" ] || die "$f is missing"; done
command -v hyperfine >/dev/null || die "hyperfine is missing: run scripts/setup.sh"

mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
build "$build_dir" qvzfont >/dev/null
qvzfont="$(program "$build_dir" qvzfont)"
[ -n "$qvzfont" ] || die "the build made no qvzfont"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# dpi and the pixel size of a 10 pt character there.
sets=("0 0" "300 42" "455 63" "600 83" "888 123")
for s in "${sets[@]}"; do
  read -r dpi _ <<<"$s"
  if [ "$dpi" = 0 ]; then opt=(); name=today; else opt=(--dpi "$dpi"); name="dpi$dpi"; fi
  "$qvzfont" build -q -o "$name" "${opt[@]}" "$QV_FONT_UMING" "$QV_FONT_ZENHEI"
done

# measure LABEL FONT SIZE FILES...: the figures of one comparison, one line.
measure() {
  local label="$1" source="$2" size="$3"; shift 3
  "$qvzfont" compare -s "$size" -w 0 "$source" "$@" | awk -v label="$label" -v size="$size" '
    /^[0-9]+ px:/ { split($0, a, "mean IoU "); split(a[2], b, ","); iou = b[1];
                    split($0, c, "ink driver/FreeType "); ink = c[2] }
    /against FreeType hinted:/ { split($0, a, "mean IoU "); split(a[2], b, ","); hinted = b[1] }
    /hinted against unhinted:/ { split($0, a, "mean IoU "); split(a[2], b, ","); yard = b[1];
                                 split($0, c, "ink hinted/unhinted "); yard_ink = c[2] }
    END { printf "%-28s %4d px  unhinted %s  hinted %s  FreeType hinted/unhinted %s  ink %s (FreeType hinted/unhinted %s)\n",
                 label, size, iou, hinted, yard, ink, yard_ink }'
}

say "agreement with FreeType, all 6763 hanzi"
for s in "${sets[@]:1}"; do
  read -r dpi px <<<"$s"
  small=$(( (px * 8 + 5) / 10 )); large=$(( (px * 144 + 50) / 100 ))
  for size in "$px" "$small" "$large"; do
    for build_name in today "dpi$dpi"; do
      measure "uming   $build_name" "$QV_FONT_UMING" "$size" "$build_name/uming1.qvz" "$build_name/uming2.qvz" &
      measure "zenhei  $build_name" "$QV_FONT_ZENHEI" "$size" "$build_name/wqyzenh1.qvz" "$build_name/wqyzenh2.qvz" &
      wait
    done
  done
done

say "compile time (both faces and the symbols)"
hyperfine --runs "$runs" --style basic \
  -n today "$qvzfont build -q -o t-today $QV_FONT_UMING $QV_FONT_ZENHEI" \
  -n dpi300 "$qvzfont build -q -o t-300 --dpi 300 $QV_FONT_UMING $QV_FONT_ZENHEI" \
  -n dpi888 "$qvzfont build -q -o t-888 --dpi 888 $QV_FONT_UMING $QV_FONT_ZENHEI"

say "file sizes (bytes)"
for s in "${sets[@]}"; do
  read -r dpi _ <<<"$s"
  name=today; [ "$dpi" = 0 ] || name="dpi$dpi"
  printf '%-8s' "$name"
  for f in umings uming1 uming2 wqyzenh1 wqyzenh2; do printf ' %s %8d' "$f" "$(stat -c %s "$name/$f.qvz")"; done
  echo
done

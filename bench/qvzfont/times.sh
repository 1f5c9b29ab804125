#!/usr/bin/env bash
# Build times of the two default faces, AR PL UMing and WenQuanYi Zen Hei:
# a plain build and a build fitted to 600 dpi of each, timed as whole runs
# (wall clock, user and system CPU, the best of QV_BENCH_RUNS).
#
#   bench/qvzfont/times.sh [QVZFONT...]
#
# Times each qvzfont given (by default the one of the build directory),
# so that two versions can be compared in one sitting.
#
# Environment (optional): QV_BENCH_RUNS, timed runs of each build (3);
# QV_BUILD_DIR, the build directory (build/ of the tree); QV_BENCH_DPI,
# the resolution of the fitted builds (600).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

runs="${QV_BENCH_RUNS:-3}"
dpi="${QV_BENCH_DPI:-600}"
build_dir="${QV_BUILD_DIR:-$QV_ROOT/build}"
for f in "$QV_FONT_UMING" "$QV_FONT_ZENHEI"; do [ -f "$f" ] || die "$f is missing"; done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: run scripts/setup.sh"

programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  mkdir -p "$build_dir"
  configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
  build "$build_dir" qvzfont >/dev/null
  programs=("$(program "$build_dir" qvzfont)")
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-40s %-8s %-6s %8s %8s %8s\n' program font build wall user sys
for qvzfont in "${programs[@]}"; do
  for font in "$QV_FONT_UMING" "$QV_FONT_ZENHEI"; do
    for mode in plain fitted; do
      opt=()
      [ "$mode" = fitted ] && opt=(--dpi "$dpi")
      best=""
      for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$qvzfont" build -q "${opt[@]}" -o "$work/out" "$font" >/dev/null
        line="$(cat "$work/time")"
        if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
          best="$line"
        fi
      done
      read -r wall user sys <<<"$best"
      printf '%-40s %-8s %-6s %8s %8s %8s\n' "$(basename "$(dirname "$qvzfont")")/$(basename "$qvzfont")" \
        "$(basename "$font" | cut -d. -f1)" "$mode" "$wall" "$user" "$sys"
    done
  done
done

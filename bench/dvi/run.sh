#!/usr/bin/env bash
# DVI-side benchmark: quorvane's two passes over a long document, against
# dvicopy reading and rewriting the same file.
#
#   bench/dvi/run.sh [PAGES]      (default 2000 pages)
#
# 1. builds quorvane (Release, build/) and the placeholder TFMs;
# 2. writes a DVI of PAGES pages of mixed Chinese and Latin text
#    (gen_dvi.py) into build/bench-dvi/;
# 3. times "quorvane -f -q -y" (collecting and writing pass, no PK fonts)
#    and "dvicopy" on it with hyperfine, in the same run;
# 4. measures quorvane's peak memory with /usr/bin/time -v.
# It prints both times, MB/s, quorvane's nanoseconds per input byte and
# pass, the ratio and the peak memory.  bench/dvi/same_output.sh checks
# that a change to the passes moves no output byte.
# Goals: quorvane takes at most a tenth of dvicopy's time, and its peak
# resident memory stays under 10 MB.  Exit status 1 when a goal is missed.
#
# Environment (optional): QV_BENCH_RUNS, timed runs of each command (20).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

pages="${1:-2000}"
runs="${QV_BENCH_RUNS:-20}"
build_dir="$QV_ROOT/build"
work="$build_dir/bench-dvi"

command -v hyperfine >/dev/null || die "hyperfine is missing: run scripts/setup.sh"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: run scripts/setup.sh"

mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
targets=(quorvane)
has_target "$build_dir" qv_tex_fonts && targets+=(qv_tex_fonts)
build "$build_dir" "${targets[@]}" >/dev/null
quorvane="$(program "$build_dir" quorvane)"
[ -n "$quorvane" ] || die "the build made no quorvane program"

mkdir -p "$work"
cd "$work"
tfm_dir="$build_dir/tex/tfm"
if [ ! -f "$tfm_dir/qvfnt10.tfm" ]; then
  tfm_dir="$work/tfm"
  mkdir -p "$tfm_dir"
  for pl in "$QV_ROOT"/tex/fonts/*.pl; do
    pltotf "$pl" "$tfm_dir/$(basename "$pl" .pl).tfm" >/dev/null
  done
fi
# dvicopy finds cmr10 in the TeX tree and the placeholder fonts here.
export TEXFONTS="$tfm_dir:"

python3 "$QV_ROOT/bench/dvi/gen_dvi.py" --pages "$pages" --out book.dvi
size=$(stat -c %s book.dvi)
echo "book.dvi: $pages pages, $size bytes"

# Both programs must accept the file before they are timed.
"$quorvane" -f -q -y book.dvi out-quorvane.dvi
dvicopy book.dvi out-dvicopy.dvi >/dev/null

hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json times.json \
  -n quorvane "$quorvane -f -q -y book.dvi out-quorvane.dvi" \
  -n dvicopy "dvicopy book.dvi out-dvicopy.dvi"

/usr/bin/time -v "$quorvane" -f -q -y book.dvi out-quorvane.dvi 2>time.log
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)

python3 - "$size" "$rss_kb" <<'EOF'
import json, sys
size, rss_kb = int(sys.argv[1]), int(sys.argv[2])
res = {r["command"]: r for r in json.load(open("times.json"))["results"]}
q, d = res["quorvane"]["mean"], res["dvicopy"]["mean"]
ratio = q / d
print()
print("quorvane  %8.1f ms  %7.1f MB/s (two passes)  %.2f ns per input byte per pass" % (q * 1e3, size / q / 1e6, q / (2 * size) * 1e9))
print("dvicopy   %8.1f ms  %7.1f MB/s" % (d * 1e3, size / d / 1e6))
print("ratio     %8.3f     (goal: at most 0.100)" % ratio)
print("peak RSS  %8.1f MB  (goal: under 10 MB)" % (rss_kb / 1024))
ok = ratio <= 0.1 and rss_kb < 10 * 1024
print("goals:    %s" % ("met" if ok else "NOT met"))
sys.exit(0 if ok else 1)
EOF

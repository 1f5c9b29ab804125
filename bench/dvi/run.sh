#!/usr/bin/env bash
# DVI-side benchmark: quorvane's two passes over two long documents, against
# dvicopy reading and rewriting the same files.
#
#   bench/dvi/run.sh [PAGES] [ARTICLE_PAGES]   (default 2000 and 400)
#
# 1. builds quorvane (Release, build/), the placeholder TFMs and the
#    Unicode table of the TeX macros;
# 2. writes into build/bench-dvi/ a DVI of PAGES pages of mixed Chinese and
#    Latin text (gen_dvi.py: book.dvi), and a UTF-8 LaTeX article
#    (gen_latex.py, about ARTICLE_PAGES pages) that latex typesets with
#    qvz.sty (article.dvi: a ZiTi= special before every Chinese character);
# 3. times "quorvane -f -q -y" (collecting and writing pass, no PK fonts)
#    and "dvicopy" on each document with hyperfine, in the same run;
# 4. measures quorvane's peak memory with /usr/bin/time -v.
# It prints, for each document, both times, MB/s, quorvane's nanoseconds
# per input byte and pass, the ratio and the peak memory.
# bench/dvi/same_output.sh checks that a change to the passes moves no
# output byte.
# Goals, on both documents: quorvane takes at most a tenth of dvicopy's
# time, and its peak resident memory stays under 10 MB.  Exit status 1 when
# a goal is missed.
#
# Environment (optional): QV_BENCH_RUNS, timed runs of each command (20).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

pages="${1:-2000}"
article_pages="${2:-400}"
runs="${QV_BENCH_RUNS:-20}"
build_dir="$QV_ROOT/build"
work="$build_dir/bench-dvi"

for tool in hyperfine dvicopy latex python3; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: run scripts/setup.sh"

mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
targets=(quorvane)
has_target "$build_dir" qv_tex_fonts && targets+=(qv_tex_fonts)
has_target "$build_dir" qv_tex_table && targets+=(qv_tex_table)
build "$build_dir" "${targets[@]}" >/dev/null
quorvane="$(program "$build_dir" quorvane)"
[ -n "$quorvane" ] || die "the build made no quorvane program"
[ -f "$build_dir/tex/qvzgbtab.tex" ] || die "the build made no tex/qvzgbtab.tex"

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
# dvicopy and latex find cmr10 in the TeX tree and the placeholder fonts here.
export TEXFONTS="$tfm_dir:"

python3 "$QV_ROOT/bench/dvi/gen_dvi.py" --pages "$pages" --out book.dvi
python3 "$QV_ROOT/bench/dvi/gen_latex.py" --pages "$article_pages" --out article.tex
TEXINPUTS=".:$QV_ROOT/tex:$build_dir/tex:" latex -interaction=nonstopmode -halt-on-error article.tex \
  </dev/null >latex.log 2>&1 || { tail -20 latex.log >&2; die "latex failed on article.tex"; }

# measure NAME DVI: times both programs on DVI and prints the figures;
# fails when a goal is missed.
measure() {
  local name="$1" dvi="$2" size rss_kb
  size=$(stat -c %s "$dvi")
  printf '\n=== %s: %s, %s bytes\n' "$name" "$dvi" "$size"
  # Both programs must accept the file before they are timed.
  "$quorvane" -f -q -y "$dvi" out-quorvane.dvi
  dvicopy "$dvi" out-dvicopy.dvi >/dev/null

  hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json times.json \
    -n quorvane "$quorvane -f -q -y $dvi out-quorvane.dvi" \
    -n dvicopy "dvicopy $dvi out-dvicopy.dvi"

  /usr/bin/time -v "$quorvane" -f -q -y "$dvi" out-quorvane.dvi 2>time.log
  rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)

  python3 - "$name" "$size" "$rss_kb" <<'EOF'
import json, sys
name, size, rss_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
res = {r["command"]: r for r in json.load(open("times.json"))["results"]}
q, d = res["quorvane"]["mean"], res["dvicopy"]["mean"]
ratio = q / d
print()
print("%s:" % name)
print("quorvane  %8.1f ms  %7.1f MB/s (two passes)  %.2f ns per input byte per pass" % (q * 1e3, size / q / 1e6, q / (2 * size) * 1e9))
print("dvicopy   %8.1f ms  %7.1f MB/s" % (d * 1e3, size / d / 1e6))
print("ratio     %8.3f     (goal: at most 0.100)" % ratio)
print("peak RSS  %8.1f MB  (goal: under 10 MB)" % (rss_kb / 1024))
ok = ratio <= 0.1 and rss_kb < 10 * 1024
print("goals:    %s" % ("met" if ok else "NOT met"))
sys.exit(0 if ok else 1)
EOF
}

status=0
measure "gen_dvi.py, $pages pages" book.dvi || status=1
measure "LaTeX article (gen_latex.py, $article_pages)" article.dvi || status=1
echo
if [ "$status" = 0 ]; then echo "all goals met"; else echo "goals NOT met"; fi
exit "$status"

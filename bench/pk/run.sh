#!/usr/bin/env bash
# PK benchmark: the 6763 GB 2312 hanzi at 600 dpi, made three ways in one
# run on the same machine.
#
#   bench/pk/run.sh
#
# 1. builds quorvane, qvzfont and qv_bench_freetype (Release, with the
#    benchmarks) and the placeholder TFM from tex/fonts;
# 2. typesets a document with every hanzi once (plain TeX, face A) and
#    compiles AR PL UMing with qvzfont;
# 3. times quorvane's whole run (-r600: both DVI passes and 53 PK fonts)
#    and the same run with -f (DVI only); the difference is its glyph
#    production (render, pack, write);
# 4. times FreeType's monochrome rasterizer on the same glyphs, unhinted,
#    render only (qv_bench_freetype);
# 5. times ttf2pk making PK fonts of the same glyphs (27 subfonts of 256
#    characters, through a subfont definition file and a ttfonts.map entry
#    written here; the TFMs from ttf2tfm are made beforehand, untimed);
# 6. measures quorvane's peak memory with /usr/bin/time -v;
# 7. times the same run with -t (Type 1 fonts beside the PK fonts); the
#    difference to the whole run is the writing of the Type 1 fonts (its
#    CPU time is reported too: they are made on several threads), and
#    dvipdfmx makes the PDF both ways (PK: Type 3 bitmaps; -t: Type 1
#    outlines), whose sizes are reported.
# Goal of -t: writing the Type 1 fonts costs at most half of the glyph
# production.
# Every PK file of both producers is read by pktype before anything is
# timed.  Goals: quorvane's whole run at least 15 times as fast as ttf2pk's,
# its glyph production at least 4 times FreeType's render-only rate, peak
# resident memory under 10 MB.  Exit status 1 when a goal is missed.
#
# Environment (optional): QV_BENCH_RUNS, timed runs of each command (10);
# QV_BUILD_DIR, the build directory (build/ of the tree).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

runs="${QV_BENCH_RUNS:-10}"
dpi=600
build_dir="${QV_BUILD_DIR:-$QV_ROOT/build}"
work="$build_dir/bench-pk"
font="$QV_FONT_UMING"

for tool in hyperfine tex pltotf pktype ttf2pk ttf2tfm iconv python3 dvipdfmx t1disasm; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: run scripts/setup.sh"
[ -f "$font" ] || die "$font is missing (Debian fonts-arphic-uming)"

mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
build "$build_dir" quorvane qvzfont qv_bench_freetype >/dev/null
quorvane="$(program "$build_dir" quorvane)"
qvzfont="$(program "$build_dir" qvzfont)"
freetype="$(program "$build_dir" qv_bench_freetype)"
[ -n "$quorvane" ] && [ -n "$qvzfont" ] && [ -n "$freetype" ] || die "the build is missing a program"

rm -rf "$work"
mkdir -p "$work/tfm" "$work/ttf2pk"
cd "$work"

# --- the document: every hanzi once, in face A ----------------------------
pltotf "$QV_ROOT/tex/fonts/qvfnt10.pl" tfm/qvfnt10.tfm >/dev/null
python3 - <<'EOF'
pairs, codes = [], []
for row in range(16, 88):
    for col in range(1, 95):
        try:
            u = bytes([row + 0xA0, col + 0xA0]).decode("gb2312")
        except UnicodeDecodeError:
            continue
        pairs.append('\\char"%02X\\char"%02X' % (row + 32, col + 32))
        codes.append(ord(u))
lines = [r"\nopagenumbers\parindent=0pt\font\qv=qvfnt10 \qv", r"\special{ZiTi=A}"]
lines += ["\\hbox{" + "".join(pairs[i:i + 40]) + "}" for i in range(0, len(pairs), 40)]
lines.append(r"\bye")
open("hanzi.tex", "w").write("\n".join(lines) + "\n")
# ttf2pk's subfonts: 256 Unicode characters each, in the same order.
with open("ttf2pk/UGB.sfd", "w") as f:
    for i in range(0, len(codes), 256):
        f.write("%02d %s\n" % (i // 256, " ".join("0x%04X" % c for c in codes[i:i + 256])))
open("count", "w").write("%d %d\n" % (len(codes), (len(codes) + 255) // 256))
EOF
read -r glyphs subfonts <count
TEXFONTS="$work/tfm:" tex -interaction=nonstopmode -halt-on-error hanzi.tex </dev/null >tex.log 2>&1 || {
  cat tex.log >&2
  die "tex failed on the hanzi document"
}
"$qvzfont" build -q -o fonts "$font"

# --- quorvane ---------------------------------------------------------------
export QVHZPATH=fonts QVPKPATH='pk/dpi$d'
q_full="$quorvane -y -q -r$dpi hanzi.dvi out.dvi"
q_dvi="$quorvane -y -q -f -r$dpi hanzi.dvi out.dvi"
$q_full
pk_files=(pk/dpi888/*.pk)
pk_chars=0
for f in "${pk_files[@]}"; do
  pktype "$f" >pktype.log || die "pktype rejects $f"
  pk_chars=$((pk_chars + $(grep -c 'Flag byte' pktype.log)))
done
[ "$pk_chars" -eq "$glyphs" ] || die "quorvane wrote $pk_chars characters, not $glyphs"
pk_bytes=$(cat "${pk_files[@]}" | wc -c)
# The bitmap PDF, before any Type 1 file exists (dvipdfmx would take one
# by the font's name).
env -u T1FONTS TFMFONTS=pk: PKFONTS=pk: dvipdfmx -q -r $dpi -o hanzi-pk.pdf out.dvi
q_t1="$quorvane -y -q -t -r$dpi hanzi.dvi out-t.dvi"
$q_t1
t1_files=(pk/*.pfb)
[ "${#t1_files[@]}" -eq "${#pk_files[@]}" ] || die "quorvane -t wrote ${#t1_files[@]} Type 1 files for ${#pk_files[@]} PK files"
for f in "${t1_files[@]}"; do t1disasm "$f" >/dev/null || die "t1disasm rejects $f"; done
t1_bytes=$(cat "${t1_files[@]}" | wc -c)
TFMFONTS=pk: PKFONTS=pk: T1FONTS=pk: dvipdfmx -q -r $dpi -o hanzi-t1.pdf out-t.dvi
pdf_pk=$(wc -c <hanzi-pk.pdf)
pdf_t1=$(wc -c <hanzi-t1.pdf)

# --- ttf2pk -----------------------------------------------------------------
(
  cd ttf2pk
  ln -s "$font" uming.ttc
  echo 'uming@UGB@ uming.ttc Pid=3 Eid=1 Fontindex=0 Hinting=Off' >ttfonts.map
  export TTF2PKINPUTS=.: SFDFONTS=.: TTFONTS=.: TFMFONTS=.:
  ttf2tfm uming.ttc -q -P 3 -E 1 -f 0 'uming@UGB@' >/dev/null
  cat >make-pk.sh <<EOF
for i in \$(seq -w 0 $((subfonts - 1))); do ttf2pk -q uming\$i $dpi >/dev/null || exit 1; done
EOF
  bash make-pk.sh
  t_chars=0
  for f in uming*."$dpi"pk; do
    pktype "$f" >pktype.log || die "pktype rejects ttf2pk's $f"
    t_chars=$((t_chars + $(grep -c 'Flag byte' pktype.log)))
  done
  [ "$t_chars" -eq "$glyphs" ] || die "ttf2pk wrote $t_chars characters, not $glyphs"
  cat uming*."$dpi"pk | wc -c >../ttf2pk-bytes
)
t_bytes=$(cat ttf2pk-bytes)

# --- timings ----------------------------------------------------------------
hyperfine --style basic --warmup 2 --runs "$runs" --export-json times.json \
  -n quorvane "$q_full" \
  -n quorvane-f "$q_dvi" \
  -n quorvane-t "$q_t1" \
  -n ttf2pk "cd ttf2pk && TTF2PKINPUTS=.: SFDFONTS=.: TTFONTS=.: TFMFONTS=.: bash make-pk.sh"
ft_line=$("$freetype" "$font" "$dpi" "$runs")
echo "FreeType: $ft_line"
/usr/bin/time -v $q_full 2>time.log
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)

python3 - "$glyphs" "$rss_kb" "$pk_bytes" "$t_bytes" "$ft_line" "$t1_bytes" "$pdf_pk" "$pdf_t1" <<'EOF'
import json, sys
glyphs, rss_kb, pk_bytes, t_bytes = (int(a) for a in sys.argv[1:5])
t1_bytes, pdf_pk, pdf_t1 = (int(a) for a in sys.argv[6:9])
ft = sys.argv[5].split()
ft_rate = float(ft[ft.index("rate") + 1])
res = {r["command"]: r for r in json.load(open("times.json"))["results"]}
# The best run of each: the figures least disturbed by the rest of the machine.
best = {k: min(v["times"]) for k, v in res.items()}
cpu = {k: v["user"] + v["system"] for k, v in res.items()}
q, qf, t = best["quorvane"], best["quorvane-f"], best["ttf2pk"]
production = max(q - qf, 1e-9)
q_rate = glyphs / production
print()
print("quorvane whole run  %8.1f ms  (CPU %6.1f ms)  %d PK bytes" % (q * 1e3, cpu["quorvane"] * 1e3, pk_bytes))
print("quorvane -f         %8.1f ms" % (qf * 1e3))
print("glyph production    %8.1f ms  %8.0f glyphs/s (render, pack, write)" % (production * 1e3, q_rate))
print("FreeType mono       %8.1f ms  %8.0f glyphs/s (render only, unhinted)" % (glyphs / ft_rate * 1e3, ft_rate))
print("ttf2pk              %8.1f ms  (CPU %6.1f ms)  %d PK bytes" % (t * 1e3, cpu["ttf2pk"] * 1e3, t_bytes))
speedup = t / q
print("ttf2pk / quorvane   %8.2f     (goal: at least 15)" % speedup)
print("production/FreeType %8.2f     (goal: at least 4)" % (q_rate / ft_rate))
print("peak RSS            %8.1f MB  (goal: under 10 MB)" % (rss_kb / 1024))
type1 = max(best["quorvane-t"] - q, 0)
print("quorvane -t         %8.1f ms  (CPU %6.1f ms)  %d Type 1 bytes" % (best["quorvane-t"] * 1e3, cpu["quorvane-t"] * 1e3, t1_bytes))
print("Type 1 fonts        %8.1f ms  %.2f of the glyph production (goal: at most 0.5)" % (type1 * 1e3, type1 / production))
# The fonts are made on several threads: what they cost the processors.
print("Type 1 fonts, CPU   %8.1f ms  %.2f of the whole run's CPU" %
      ((cpu["quorvane-t"] - cpu["quorvane"]) * 1e3, (cpu["quorvane-t"] - cpu["quorvane"]) / cpu["quorvane"]))
print("PDF, PK fonts       %8d bytes" % pdf_pk)
print("PDF, Type 1 fonts   %8d bytes" % pdf_t1)
ok = speedup >= 15 and q_rate >= 4 * ft_rate and rss_kb < 10 * 1024 and type1 <= 0.5 * production
print("goals:              %s" % ("met" if ok else "NOT met"))
sys.exit(0 if ok else 1)
EOF

#!/usr/bin/env bash
# The whole path from a Chinese TeX source to pictures and a PDF:
#
#   setup        the Debian packages (scripts/setup.sh)
#   build        Release build into build/ (quorvane, qvzfont, the TFMs)
#   fonts        qvzfont compiles AR PL UMing (face A) and WenQuanYi Zen Hei
#                (face B) into build/demo/fonts, with qvfonts.def, and a
#                set fitted to the demo's resolution (--dpi) into
#                fonts/dpi<N>, which the PK glyphs come from
#   tex          tex/demo.tex, converted from UTF-8 to GB 2312, through
#                plain TeX and tex/qvz.tex
#   quorvane     rewrites the DVI and renders the PK fonts into
#                build/demo/dpi888, their TFMs beside it
#   dvipdfmx     a PDF beside the pictures
#   dvipng       one PNG per page
#   dvips        PostScript
#   latex        tex/demo-latex.tex (UTF-8) through latex twice with
#                tex/qvz.sty, quorvane (temporary fonts ltx000, ...),
#                dvipdfmx, dvipng and dvips, beside the plain demo's files;
#                then quorvane -t (temporary fonts ltv000, ...: PK fonts and
#                Type 1 outlines from the plain set) and dvipdfmx for the
#                searchable PDF, and what pdftotext reads from both PDFs
# The drivers run in build/demo with no variable set: kpathsea finds the
# fonts through its "." entry.
#
# Environment (all optional): QV_DEMO_DPI, the device resolution (300).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

dpi="${QV_DEMO_DPI:-300}"
build_dir="$QV_ROOT/build"
demo_dir="$build_dir/demo"

say "setup"
"$QV_ROOT/scripts/setup.sh"

say "build (Release, $build_dir)"
mkdir -p "$build_dir"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release
has_target "$build_dir" qvzfont ||
  die "the build has no qvzfont (it needs libfreetype-dev and libpng-dev, and QV_BUILD_TOOLS=ON)"
targets=(quorvane qvzfont)
has_target "$build_dir" qv_tex_fonts && targets+=(qv_tex_fonts)
has_target "$build_dir" qv_tex_table && targets+=(qv_tex_table)
# The faces compiled at build time are what cmake --install puts into the
# data folder; with them built, the README's install step works right after
# the demo.
has_target "$build_dir" qvz_fonts && targets+=(qvz_fonts)
build "$build_dir" "${targets[@]}"

quorvane="$(program "$build_dir" quorvane)"
qvzfont="$(program "$build_dir" qvzfont)"
[ -n "$quorvane" ] || die "the build made no quorvane program"
[ -n "$qvzfont" ] || die "the build made no qvzfont program"

rm -rf "$demo_dir"
mkdir -p "$demo_dir"
cd "$demo_dir"

# The placeholder TFMs: from the build, or made here when the build has no
# rule for them.
tfm_dir="$build_dir/tex/tfm"
if [ ! -f "$tfm_dir/qvfnt10.tfm" ]; then
  tfm_dir="$demo_dir/tfm"
  mkdir -p "$tfm_dir"
  for pl in "$QV_ROOT"/tex/fonts/*.pl; do
    pltotf "$pl" "$tfm_dir/$(basename "$pl" .pl).tfm" >/dev/null
  done
fi

say "tex: tex/demo.tex (UTF-8) -> GB 2312 -> qvdemo.dvi"
iconv -f UTF-8 -t GB2312 "$QV_ROOT/tex/demo.tex" >qvdemo.tex
TEXINPUTS=".:$QV_ROOT/tex:" TEXFONTS="$tfm_dir:" \
  tex -interaction=nonstopmode -halt-on-error qvdemo.tex </dev/null >tex.log 2>&1 || {
    cat tex.log >&2
    die "tex failed on the demo document"
  }
grep -E '^Output written' tex.log || true

say "fonts: qvzfont -> $demo_dir/fonts, fitted to $dpi dpi -> fonts/dpi$dpi"
"$qvzfont" build -o fonts "$QV_FONT_UMING" "$QV_FONT_ZENHEI"
"$qvzfont" build --dpi "$dpi" -o "fonts/dpi$dpi" "$QV_FONT_UMING" "$QV_FONT_ZENHEI"
echo "face table fonts/dpi$dpi/qvfonts.def:"
sed 's/^/    /' "fonts/dpi$dpi/qvfonts.def"

say "quorvane (-r$dpi): qvdemo.dvi -> qvdemo-out.dvi, PK fonts in dpi888"
# Relative paths: quorvane lower-cases the font directory together with the
# font names, so the directory must not depend on where this tree lies.
# No QVPKPATH: the PK files go into dpi888/ here, the TFMs beside it.
env -u QVPKPATH QVHZPATH="fonts/dpi$dpi" "$quorvane" -y -r"$dpi" qvdemo.dvi qvdemo-out.dvi
ls dpi888 tmp*.tfm

# driver LOG COMMAND...: runs a DVI driver here with no font variable set
# and fails when it could not find a font (drivers only warn and leave the
# characters blank) or kpathsea tried to make one.
driver() {
  local log="$1"; shift
  env -u PKFONTS -u TFMFONTS -u TEXFONTS -u TEXPKS -u GLYPHFONTS -u TEXMFHOME "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    die "$1 failed"
  }
  if grep -iE "not found|unable to find|mktexpk|mktextfm" "$log" >&2; then die "$1 did not find every font"; fi
}

mkdir -p png
say "dvipdfmx (-r $dpi)"
driver dvipdfmx.log dvipdfmx -r "$dpi" -o png/qvdemo.pdf qvdemo-out.dvi

say "dvipng (-D $dpi -Q 1)"
driver dvipng.log dvipng -q -Q 1 -D "$dpi" -o png/page%d.png qvdemo-out.dvi
# A smaller, smoothed copy of each page: dvipng takes the same PK fonts
# (it asks for twice its resolution) and averages 2 x 2 pixels.
driver dvipng-small.log dvipng -q -Q 2 -D $((dpi / 2)) -o png/small%d.png qvdemo-out.dvi

say "dvips (-D $dpi)"
driver dvips.log dvips -q -D "$dpi" -o qvdemo.ps qvdemo-out.dvi

say "latex: tex/demo-latex.tex (UTF-8) -> qvdemo-latex.dvi, twice"
cp "$QV_ROOT/tex/demo-latex.tex" qvdemo-latex.tex
for run in 1 2; do
  TEXINPUTS=".:$QV_ROOT/tex:$build_dir/tex:" TEXFONTS="$tfm_dir:" \
    latex -interaction=nonstopmode -halt-on-error qvdemo-latex.tex </dev/null >latex.log 2>&1 || {
      cat latex.log >&2
      die "latex failed on the LaTeX demo document (run $run)"
    }
done
grep -E '^Output written' latex.log || true

say "quorvane (-r$dpi -pltx): qvdemo-latex.dvi -> qvdemo-latex-out.dvi"
# Its own prefix keeps its temporary fonts apart from the plain demo's in
# the same PK directory.
env -u QVPKPATH QVHZPATH="fonts/dpi$dpi" "$quorvane" -y -r"$dpi" -pltx qvdemo-latex.dvi qvdemo-latex-out.dvi
driver latex-dvipdfmx.log dvipdfmx -r "$dpi" -o png/qvdemo-latex.pdf qvdemo-latex-out.dvi
driver latex-dvipng.log dvipng -q -Q 1 -D "$dpi" -o png/latex-page%d.png qvdemo-latex-out.dvi
driver latex-dvipng-small.log dvipng -q -Q 2 -D $((dpi / 2)) -o png/latex-small%d.png qvdemo-latex-out.dvi
driver latex-dvips.log dvips -q -D "$dpi" -o qvdemo-latex.ps qvdemo-latex-out.dvi

say "quorvane -t (-r$dpi -pltv): qvdemo-latex.dvi -> qvdemo-latex-t1.dvi, with Type 1 outlines"
# The outlines come from the plain set in fonts/, the PK glyphs from the
# fitted one; the DVI file names ltv000.pfb, ... for dvipdfmx.
env -u QVPKPATH QVHZPATH="fonts/dpi$dpi" "$quorvane" -y -q -t -r"$dpi" -pltv qvdemo-latex.dvi qvdemo-latex-t1.dvi
ls ltv*.pfb ltv.map
driver latex-t1-dvipdfmx.log dvipdfmx -r "$dpi" -o png/qvdemo-latex-t1.pdf qvdemo-latex-t1.dvi
if command -v pdftotext >/dev/null; then
  for pdf in png/qvdemo-latex.pdf png/qvdemo-latex-t1.pdf; do
    say "pdftotext $pdf (first lines)"
    pdftotext -enc UTF-8 -l 1 "$pdf" - | grep -v '^$' | head -8 | sed 's/^/    /'
  done
fi

say "done"
echo "pictures: $demo_dir/png/page*.png ($dpi dpi) and png/small*.png ($((dpi / 2)) dpi);"
echo "          the LaTeX demo's png/latex-page*.png and png/latex-small*.png"
ls -1 "$demo_dir"/png/*.png | sed 's/^/    /'
echo "PDF:      $demo_dir/png/qvdemo.pdf, $demo_dir/png/qvdemo-latex.pdf (LaTeX; dvipdfmx)"
echo "          $demo_dir/png/qvdemo-latex-t1.pdf (LaTeX, Type 1 outlines: searchable text)"
echo "PS:       $demo_dir/qvdemo.ps, $demo_dir/qvdemo-latex.ps (dvips)"
echo "DVI:      $demo_dir/qvdemo-out.dvi (PK fonts in $demo_dir/dpi888, TFMs beside it)"

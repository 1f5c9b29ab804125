#!/usr/bin/env bash
# Tests the Debian package as a new user meets it, on this machine's own
# /usr: makes it (scripts/deb.sh), lets lintian judge it (no error, no
# warning), installs it with apt-get, runs the README's LaTeX example
# with nothing set (a fresh home folder, no TeX or quorvane variable):
# latex, quorvane, dvipdfmx, and the same through latexmk and the
# installed latexmkrc; then removes it, and purges it, and checks after
# each that no file of it is left and that TeX's file index is as it was.
#
# Needs root (apt-get); exits 77 (skipped) as another user, or when a
# quorvane package or any file of the package is already there (a test
# must not replace or remove what the machine's owner installed).  The
# package is purged on every way out.  Work folder: build-deb/test
# (QV_DEB_BUILD names another build folder).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

dir="${QV_DEB_BUILD:-$QV_ROOT/build-deb}"
work="$dir/test"
tree=/usr/share/texmf
skip() { echo "deb_test: skipped: $*"; exit 77; }
fail() { echo "deb_test: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "apt-get install needs root"
status() { dpkg-query -W -f='${Status}' quorvane 2>/dev/null || true; }
installed() { status | grep -q 'ok installed'; }
known() { [ -n "$(status)" ] && ! status | grep -q 'not-installed'; }
known && skip "a quorvane package is on this machine ($(status))"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && QV_DEB_BUILD="$dir" "$QV_ROOT/scripts/deb.sh") >"$work/deb.log" 2>&1 ||
  { tail -n 40 "$work/deb.log"; fail "scripts/deb.sh (log: $work/deb.log)"; }
deb="$(find "$work" -maxdepth 1 -name 'quorvane_*.deb' | head -n 1)"
[ -n "$deb" ] || fail "scripts/deb.sh made no package"

say "lintian $(basename "$deb")"
lintian --allow-root --fail-on error,warning "$deb" || fail "lintian found errors or warnings"

# The package's files; none may be there before it is installed.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/*$' | sort >"$work/contents"
# They are what cmake --install installs, with the manual pages
# compressed, and the copyright file and the changelog Debian asks for.
rm -rf "$work/destdir"
DESTDIR="$work/destdir" cmake --install "$dir" >"$work/destdir.log" 2>&1 ||
  { cat "$work/destdir.log"; fail "cmake --install $dir"; }
(cd "$work/destdir" && find . -mindepth 1) | sed -e 's|^\.||' -e 's|/man1/\(.*\)\.1$|/man1/\1.1.gz|' | sort >"$work/installed"
if ! grep -v -e '^/usr/share/doc/quorvane/copyright$' -e '^/usr/share/doc/quorvane/changelog\.gz$' \
       "$work/contents" | diff "$work/installed" - >"$work/contents.diff"; then
  cat "$work/contents.diff"
  fail "the package holds otherwise than cmake --install installs (< only installed, > only packed)"
fi
while IFS= read -r path; do
  [ -d "$path" ] && continue
  [ -e "$path" ] && skip "$path is already there (installed by hand?)"
done <"$work/contents"

# What is on the disk before: the file lists of the folders the package
# and its scripts touch (not /usr/local, where a package never writes and
# cmake --install does), and TeX's index of the tree.
mktexlsr --quiet "$tree"
snapshot() {
  find /usr /etc /var/lib/texmf -xdev -path /usr/local -prune -o -print 2>/dev/null | sort >"$work/files-$1"
  sha256sum "$(readlink -f "$tree/ls-R")" | cut -d' ' -f1 >"$work/ls-R-$1"
}
snapshot before

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
cleanup() { known && apt_get purge quorvane >/dev/null 2>&1 || true; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

say "apt-get install ./$(basename "$deb")"
(cd "$work" && apt_get install "./$(basename "$deb")") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
installed || fail "quorvane is not installed after apt-get install"
# Packages that apt-get brings along would stay after the removal.
grep -Eq ' 1 newly installed' "$work/install.log" ||
  { grep -E 'newly installed' "$work/install.log"; fail "apt-get installed other packages too: install the package's dependencies first (scripts/setup.sh)"; }

# The README's example, as a new user runs it: a home folder of their own,
# PATH and a UTF-8 locale, nothing else.
say "the worked example with nothing set"
ex="$work/example"
mkdir -p "$ex/home" "$ex/paper" "$ex/latexmk"
cat >"$ex/paper/paper.tex" <<'TEX'
\documentclass{article}
\usepackage{qvz}
\qvfaces{bf=B}                 % bold text and headings in face B (黑体)
\title{中文标题}
\author{作者}
\begin{document}
\maketitle
\section{引言}
这是宋体。\textbf{这是黑体。}{\large 大一号的字，}和 English 混排。
\end{document}
TEX
cp "$ex/paper/paper.tex" "$ex/latexmk/"
user() {
  local folder="$1"; shift
  (cd "$folder" && env -i PATH=/usr/bin:/bin HOME="$ex/home" LANG=C.UTF-8 "$@") </dev/null >>"$ex/run.log" 2>&1 ||
    { tail -n 40 "$ex/run.log"; fail "$* (in $folder)"; }
}
user "$ex/paper" latex paper
user "$ex/paper" quorvane -y -r600 paper paper-qv
user "$ex/paper" dvipdfmx -r 600 paper-qv.dvi
grep -q 'Number of PK fonts generated=1' "$ex/run.log" || fail "quorvane made no PK font"
[ -f "$ex/paper/dpi888/tmp000.pk" ] && [ -f "$ex/paper/tmp000.tfm" ] || fail "no dpi888/tmp000.pk or tmp000.tfm"
pdffonts "$ex/paper/paper-qv.pdf" >"$ex/pdffonts.txt"
grep -Eq ' Type 3 ' "$ex/pdffonts.txt" || { cat "$ex/pdffonts.txt"; fail "the PDF has no Type 3 font (the PK glyphs)"; }
# The same with -t: Type 1 outlines, whose text a reader gets back.
user "$ex/paper" quorvane -y -t -r600 paper paper-t1
user "$ex/paper" dvipdfmx -r 600 paper-t1.dvi
pdftotext "$ex/paper/paper-t1.pdf" - | tr -d ' \n' >"$ex/text-t1.txt"
grep -q '中文标题' "$ex/text-t1.txt" && grep -q '这是宋体。这是黑体。大一号的字，和English混排。' "$ex/text-t1.txt" ||
  { cat "$ex/text-t1.txt"; fail "pdftotext does not read the Chinese text of the -t PDF back"; }
user "$ex/latexmk" latexmk -r /usr/share/quorvane/latexmkrc -pdfdvi paper
[ -s "$ex/latexmk/paper.pdf" ] || fail "latexmk made no paper.pdf"
# The shipped latexmkrc asks for the outlines.
pdftotext "$ex/latexmk/paper.pdf" - | tr -d ' \n' >"$ex/text-latexmk.txt"
grep -q '中文标题' "$ex/text-latexmk.txt" || { cat "$ex/text-latexmk.txt"; fail "the PDF latexmk made does not give its Chinese text back"; }
user "$ex/paper" qvzfont info /usr/share/quorvane/fonts/uming1.qvz
[ -f /usr/share/man/man1/quorvane.1.gz ] && [ -f /usr/share/man/man1/qvzfont.1.gz ] || fail "no manual pages"
[ -z "$(ls -A "$ex/home")" ] || { ls -AR "$ex/home"; fail "the run wrote into the home folder"; }

# After remove, and again after purge: the same file lists and index as
# before the install.
# A new path that another package owns came with that package (on a
# shared machine, installed meanwhile), not from this one.
unchanged() {
  snapshot "$1"
  local line path owners changes=()
  while IFS= read -r line; do
    path="${line#[<>] }"
    owners="$(dpkg-query -S "$path" 2>/dev/null | grep -F ": $path" | cut -d: -f1 | head -n 1 || true)"
    if [ "${line:0:1}" = ">" ] && [ -n "$owners" ] && ! grep -qw quorvane <<<"$owners"; then
      echo "deb_test: $path came with $owners"
      continue
    fi
    changes+=("$line")
  done < <(diff "$work/files-before" "$work/files-$1" | grep '^[<>] ')
  if [ ${#changes[@]} -gt 0 ]; then
    printf '%s\n' "${changes[@]}"
    fail "after apt-get $1 the disk differs from before the install (< gone, > left)"
  fi
  cmp -s "$work/ls-R-before" "$work/ls-R-$1" || fail "after apt-get $1 $tree/ls-R differs from before the install"
}
say "apt-get remove quorvane"
apt_get remove quorvane >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove"; }
! installed || fail "quorvane is still installed"
unchanged remove
say "apt-get purge quorvane"
apt_get purge quorvane >>"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get purge"; }
unchanged purge
[ -z "$(kpsewhich qvz.sty)" ] || fail "TeX still finds qvz.sty: $(kpsewhich qvz.sty)"
! known || fail "dpkg still knows quorvane: $(status)"
echo "deb_test: $(wc -l <"$work/contents") paths installed, the example made paper-qv.pdf, nothing left after the removal"

#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the
# benchmarks need.  As root it installs what is missing with apt-get (a
# second run finds everything and does nothing); as another user it names
# the missing packages and exits 1.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  libfreetype-dev libpng-dev
  texlive-binaries texlive-base texlive-latex-base dvipng ghostscript
  poppler-utils latexmk xvfb x11-apps netpbm
  fonts-arphic-uming fonts-wqy-zenhei
  texlive-latex-recommended  # beamer, for the Chinese names (tex/tests/check_punct.py)
  libpolyclipping-dev  # qvzfont: the union of overlapping contours
  fonts-droid-fallback fonts-wqy-microhei fonts-noto-cjk fonts-arphic-gbsn00lp fonts-arphic-gkai00mp  # the fonts qvzfont is tried on
  valgrind clang libclang-rt-14-dev
  hyperfine time python3
  dpkg-dev file lintian  # the Debian package: cpack's dependency list, lintian (scripts/deb.sh)
  texlive-latex-recommended texlive-latex-extra  # qvz.sty with beamer, fancyvrb, listings, soulutf8
  texlive-xetex texlive-luatex  # the engines qvz.sty stops under
  qpdf  # the PDF's bookmarks and metadata, read back
  strace  # kills at chosen system calls (tests/app)
  t1utils dvisvgm librsvg2-bin  # the Type 1 fonts read back; SVG pages drawn
)
# scripts/setup.sh PACKAGE...: the named packages only (scripts/deb.sh's).
[ $# -gt 0 ] && packages=("$@")

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  echo "setup: install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
echo "setup: done"

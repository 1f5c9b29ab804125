#!/usr/bin/env bash
# Makes the Debian package of quorvane, quorvane_<version>_<arch>.deb, in
# the current folder:
#
#   scripts/deb.sh
#   apt-get install ./quorvane_*.deb
#
# It builds Release into build-deb/ (QV_DEB_BUILD names another folder)
# configured for the prefix /usr, where the package installs and where
# quorvane then looks for its compiled faces, with quorvane linked
# dynamically and Debian's hardening flags, as Debian asks of its programs;
# cpack packs what cmake --install installs (cmake/package.cmake).  It
# installs the packages the build needs when they are missing (as root;
# as another user it names them); with lintian there it shows lintian's
# verdict on the package.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# What building the package needs: the compiler and CMake, FreeType and
# libpng for qvzfont, pltotf for the placeholder TFMs, the two font
# packages whose fonts become the compiled faces (and whose copyright
# files go into the package's), and dpkg-dev and file for cpack's list of
# shared library dependencies.
build_depends=(
  g++ cmake ninja-build pkg-config libfreetype-dev libpng-dev texlive-binaries
  fonts-arphic-uming fonts-wqy-zenhei dpkg-dev file
)
"$QV_ROOT/scripts/setup.sh" "${build_depends[@]}"

out="$PWD"
dir="${QV_DEB_BUILD:-$QV_ROOT/build-deb}"

# Debian's compiler and linker flags (stack protector, fortified string
# functions, read-only relocations, immediate binding), without -g and -O2:
# the programs are stripped, and the Release build's -O3 stays.
flags() {
  (cd "$QV_ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1") |
    sed -E 's/(^| )-(g|O2)( |$)/ /g'
}
cxxflags="$(flags CXXFLAGS) $(flags CPPFLAGS)"
cflags="$(flags CFLAGS) $(flags CPPFLAGS)"
ldflags="$(flags LDFLAGS)"

say "configure $dir (prefix /usr)"
configure "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=ON -DQV_STATIC_PROGRAM=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
say "build $dir"
build "$dir"
for f in "$dir"/qvzfonts/qvfonts.def "$dir"/tex/qvzgbtab.tex; do
  [ -f "$f" ] || die "$f was not made (fonts-arphic-uming, fonts-wqy-zenhei, texlive-binaries: scripts/setup.sh)"
done

# The changelog's date: that of the last commit, so that the same source
# gives the same changelog.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$QV_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}"
say "cpack -G DEB"
rm -f "$dir"/quorvane_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; die "cpack failed"; }
deb="$(find "$dir" -maxdepth 1 -name 'quorvane_*.deb' | head -n 1)"
[ -n "$deb" ] || die "cpack made no package (log: $dir/cpack.log)"
if [ "$(cd "$dir" && pwd)" != "$out" ]; then
  rm -f "$out"/quorvane_*.deb
  mv "$deb" "$out/"
fi
deb="$out/$(basename "$deb")"

if command -v lintian >/dev/null; then
  say "lintian $(basename "$deb")"
  lintian --allow-root "$deb" || true
fi
say "made $deb"

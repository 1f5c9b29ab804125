# The Debian package (cpack -G DEB; scripts/deb.sh makes it).
#
# It holds what cmake --install installs, under /usr: the programs, the
# manual pages, the TeX files in /usr/share/texmf (the tree of Debian's TeX
# whose index tex-common keeps; the package's postinst and postrm make it
# anew with mktexlsr), the compiled faces of AR PL UMing and WenQuanYi Zen
# Hei in /usr/share/quorvane/fonts and the latexmkrc.  quorvane looks for
# the compiled faces in the folder fixed when the build is configured, so a
# package is made only from a build configured with the prefix /usr, and
# with quorvane linked dynamically as Debian asks of its programs
# (cmake/deb/stage.cmake stops cpack otherwise; scripts/deb.sh configures
# such a build).  stage.cmake also gives the staged tree what Debian asks
# of a package: the copyright file (with the fonts' own), a changelog,
# stripped programs and compressed manual pages.
#
# Depends: the shared libraries found by dpkg-shlibdeps (FreeType and
# libpng for qvzfont, the C and C++ libraries), the TeX programs the macros
# and the drivers need (latex, tex, dvipdfmx, mktexlsr), and the two font
# packages whose fonts qvzfont compiles into the fitted sets the README
# describes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the quorvane developers")
set(CPACK_PACKAGE_CONTACT "quorvane developers <quorvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chinese TeX documents through any DVI driver")
# cpack puts the summary above the description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"quorvane rewrites the DVI files that LaTeX or plain TeX makes of Chinese
documents with the qvz macros, where each Chinese character is set as two
one-byte codes in a placeholder font, so that each character becomes one
character of a generated temporary font.  It renders every character a
document uses from outline fonts into PK fonts with TFM files, which
dvipdfmx, dvips, dvipng and xdvi then use as they use any other font.
.
The package holds the LaTeX package qvz.sty, the plain TeX macros qvz.tex,
the placeholder TFMs, the font compiler qvzfont, which compiles TrueType
and OpenType fonts into quorvane's outline font files, and compiled faces
of AR PL UMing and WenQuanYi Zen Hei, found with nothing set.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "texlive-latex-base, texlive-binaries, fonts-arphic-uming, fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "latexmk, dvipng")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/stage.cmake)
# For stage.cmake, which runs inside cpack.
set(CPACK_QV_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_QV_TEXMF ${QV_TEXMF})
set(CPACK_QV_STATIC_PROGRAM ${QV_STATIC_PROGRAM})
set(CPACK_QV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_QV_STRIP ${CMAKE_STRIP})
set(CPACK_QV_FONT_COPYRIGHTS
    /usr/share/doc/fonts-arphic-uming/copyright /usr/share/doc/fonts-wqy-zenhei/copyright)
include(CPack)

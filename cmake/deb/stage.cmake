# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) over the staged tree of the Debian
# package, before it is packed: gives it the files Debian asks of every
# package and compresses the manual pages.  Set by cmake/package.cmake:
# CPACK_QV_INSTALL_PREFIX (the prefix the build was configured with),
# CPACK_QV_STATIC_PROGRAM, CPACK_QV_TEXMF, CPACK_QV_SOURCE_DIR, CPACK_QV_STRIP, CPACK_QV_FONT_COPYRIGHTS.

# quorvane looks for its compiled faces under the configured prefix.
if(NOT CPACK_QV_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "the Debian package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}, "
                      "but this build was configured for ${CPACK_QV_INSTALL_PREFIX}: "
                      "configure it with -DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} "
                      "(scripts/deb.sh does)")
endif()

# Debian's programs are linked dynamically (lintian: statically-linked-binary).
if(CPACK_QV_STATIC_PROGRAM)
  message(FATAL_ERROR "quorvane is linked statically in this build: "
                      "configure it with -DQV_STATIC_PROGRAM=OFF for the Debian package (scripts/deb.sh does)")
endif()

# The maintainer scripts make the index of /usr/share/texmf anew.
if(NOT CPACK_QV_TEXMF STREQUAL "share/texmf")
  message(FATAL_ERROR "the Debian package keeps its TeX files in ${CPACK_PACKAGING_INSTALL_PREFIX}/share/texmf: "
                      "configure with QV_TEXMF left at share/texmf, not ${CPACK_QV_TEXMF}")
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# A build without the tools, the fonts or pltotf installs less.
foreach(part bin/qvzfont share/quorvane/fonts/qvfonts.def share/texmf/fonts/tfm/qvz/qvfnt10.tfm)
  if(NOT EXISTS "${root}/${part}")
    message(FATAL_ERROR "${CPACK_PACKAGING_INSTALL_PREFIX}/${part} is missing from the package: "
                        "build with the tools (QV_BUILD_TOOLS), with fonts-arphic-uming, "
                        "fonts-wqy-zenhei and texlive-binaries installed")
  endif()
endforeach()

# gzip -9n: best compression, no name or time stamp in the header, so that
# the same build gives the same package.
function(qv_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The programs without symbols, nor the compiler's notes (as dh_strip
# leaves them).
file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_QV_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB man_pages "${root}/share/man/man*/*.[1-9]")
foreach(page ${man_pages})
  qv_gzip("${page}")
endforeach()

# The copyright file: the project's own lines, then those of the font
# packages whose fonts the compiled faces are made from.
file(READ "${CPACK_QV_SOURCE_DIR}/cmake/deb/copyright" copyright)
foreach(font_copyright ${CPACK_QV_FONT_COPYRIGHTS})
  if(NOT EXISTS "${font_copyright}")
    message(FATAL_ERROR "${font_copyright} is missing: the compiled faces need its licence")
  endif()
  file(READ "${font_copyright}" text)
  string(APPEND copyright "\n\n========================================================================\n"
                          "${font_copyright}:\n\n${text}")
endforeach()
file(WRITE "${doc}/copyright" "${copyright}")

# A native package's changelog: one entry for this version.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * quorvane ${CPACK_PACKAGE_VERSION}; README.md describes it.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
qv_gzip("${doc}/changelog")

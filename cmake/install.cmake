# TeX side of the project and the install rules.
#
# Build: the TFMs of the placeholder fonts (tex/fonts/*.pl through pltotf)
# into <build>/tex/tfm, target qv_tex_fonts; the Unicode to GB 2312 table
# <build>/tex/qvzgbtab.tex (tools/gbtable, glibc's iconv), target
# qv_tex_table; with the tests, tex.qvz_macros (tex/tests/check_qvz.py),
# tex.qvz_latex (tex/tests/check_latex.py), tex.qvz_latex_packages
# (tex/tests/check_latex_packages.py), tex.qvz_punct
# (tex/tests/check_punct.py) and tex.qvz_installed
# (tex/tests/check_install.py), which read dvitype's listing through
# tex/tests/dvitype_listing.py.  TeX finds the macros in tex/
# and the table in <build>/tex (TEXINPUTS), the TFMs in <build>/tex/tfm.
#
# Install (cmake --install <build> [--prefix DIR]):
#   <prefix>/bin                     quorvane, qvzfont (rules beside their targets)
#   <prefix>/share/man/man1          quorvane.1, qvzfont.1
#   <QV_TEXMF>/tex/plain/qvz         qvz.tex
#   <QV_TEXMF>/tex/latex/qvz         qvz.sty, qvzpkgs.tex, qvznames.tex
#   <QV_TEXMF>/tex/generic/qvz       qvzcore.tex, qvzpunct.tex, qvzgbtab.tex, qvzexttab.tex (both formats)
#   <QV_TEXMF>/fonts/tfm/qvz         qvfnt*.tfm, qvdummy.tfm
#   <prefix>/share/doc/quorvane      README.md, demo.tex, demo-latex.tex
#   <prefix>/share/quorvane          latexmkrc (latexmk -r <it> -pdfdvi paper)
# QV_TEXMF is a TeX directory tree; a relative value is taken under the
# prefix.  The default share/texmf is the local tree of Debian's TeX when
# the prefix is /usr/local (run mktexlsr after installing there).
include(GNUInstallDirs)

set(QV_TEXMF "${CMAKE_INSTALL_DATADIR}/texmf" CACHE STRING
    "TeX directory tree for qvz.tex and the placeholder TFMs (relative: under the prefix)")

# --- The Unicode to GB 2312 table -------------------------------------------

# Made by tools/gbtable, which the tools folder brings along unless the
# tools are left out of the build.
if(NOT TARGET qvzgbtable)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/gbtable ${PROJECT_BINARY_DIR}/tools/gbtable)
endif()
set(QV_TEX_INPUTS "${PROJECT_SOURCE_DIR}/tex:${PROJECT_BINARY_DIR}/tex")

# --- Placeholder font TFMs --------------------------------------------------

find_program(QV_PLTOTF_PROGRAM pltotf)
file(GLOB qv_tex_pl_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tex/fonts/*.pl)
set(QV_TEX_TFM_DIR ${PROJECT_BINARY_DIR}/tex/tfm)

set(qv_tex_tfms)
if(QV_PLTOTF_PROGRAM)
  foreach(pl ${qv_tex_pl_files})
    get_filename_component(font ${pl} NAME_WE)
    add_custom_command(
      OUTPUT ${QV_TEX_TFM_DIR}/${font}.tfm
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_TEX_TFM_DIR}
      COMMAND ${QV_PLTOTF_PROGRAM} ${pl} ${QV_TEX_TFM_DIR}/${font}.tfm
      DEPENDS ${pl}
      COMMENT "pltotf ${font}.pl"
      VERBATIM)
    list(APPEND qv_tex_tfms ${QV_TEX_TFM_DIR}/${font}.tfm)
  endforeach()
  add_custom_target(qv_tex_fonts ALL DEPENDS ${qv_tex_tfms})

  # qvz.tex through plain TeX, judged from dvitype's listing.
  find_program(QV_PYTHON3 python3)
  find_program(QV_TEX_PROGRAM tex)
  if(QV_BUILD_TESTS AND QV_PYTHON3 AND QV_TEX_PROGRAM)
    add_test(NAME tex.qvz_macros
             COMMAND ${QV_PYTHON3} ${PROJECT_SOURCE_DIR}/tex/tests/check_qvz.py
                     ${QV_TEX_INPUTS} ${QV_TEX_TFM_DIR} ${PROJECT_BINARY_DIR}/tex/tests)
    set_tests_properties(tex.qvz_macros PROPERTIES TIMEOUT 120 LABELS external)
    # qvz.sty through latex, the DVI files through quorvane.
    find_program(QV_LATEX_PROGRAM latex)
    if(QV_LATEX_PROGRAM)
      add_test(NAME tex.qvz_latex
               COMMAND ${QV_PYTHON3} ${PROJECT_SOURCE_DIR}/tex/tests/check_latex.py
                       ${QV_TEX_INPUTS} ${QV_TEX_TFM_DIR} $<TARGET_FILE:quorvane>
                       ${PROJECT_BINARY_DIR}/tex/tests-latex)
      set_tests_properties(tex.qvz_latex PROPERTIES TIMEOUT 300 LABELS external)
      # qvz.sty with beamer, hyperref, soulutf8, url, fancyvrb and listings,
      # and the wrong engines (tex/tests/check_latex_packages.py); two of its
      # documents go on through qvzfont's fonts, quorvane and dvipdfmx.
      if(TARGET qvzfont)
        add_test(NAME tex.qvz_latex_packages
                 COMMAND ${QV_PYTHON3} ${PROJECT_SOURCE_DIR}/tex/tests/check_latex_packages.py
                         ${QV_TEX_INPUTS} ${QV_TEX_TFM_DIR} $<TARGET_FILE:quorvane> $<TARGET_FILE:qvzfont>
                         ${PROJECT_BINARY_DIR}/tex/tests-latex-packages)
        set_tests_properties(tex.qvz_latex_packages PROPERTIES TIMEOUT 300 LABELS external)
        # The Chinese typography of qvz.sty and qvz.tex (tex/qvzpunct.tex,
        # tex/qvznames.tex), judged from the DVI positions; the dash drawn
        # through qvzfont's faces, quorvane and dvipng.
        add_test(NAME tex.qvz_punct
                 COMMAND ${QV_PYTHON3} ${PROJECT_SOURCE_DIR}/tex/tests/check_punct.py
                         ${QV_TEX_INPUTS} ${QV_TEX_TFM_DIR} $<TARGET_FILE:quorvane> $<TARGET_FILE:qvzfont>
                         ${PROJECT_BINARY_DIR}/tex/tests-punct)
        set_tests_properties(tex.qvz_punct PROPERTIES TIMEOUT 120 LABELS external)
      else()
        message(WARNING "qvzfont is not built: the tests of qvz.sty with other packages and of the typography are left out")
      endif()
      # cmake --install into a folder of the test; latex and tex find the
      # package, the macros, the table and the TFMs there with nothing set.
      add_test(NAME tex.qvz_installed
               COMMAND ${QV_PYTHON3} ${PROJECT_SOURCE_DIR}/tex/tests/check_install.py
                       ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${QV_TEXMF} ${PROJECT_BINARY_DIR}/tex/tests-install)
      set_tests_properties(tex.qvz_installed PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
    else()
      message(WARNING "latex missing (texlive-latex-base): the test of qvz.sty is left out")
    endif()
  elseif(QV_BUILD_TESTS)
    message(WARNING "python3 or tex missing: the test of qvz.tex is left out")
  endif()
else()
  message(WARNING "pltotf not found (Debian package texlive-binaries): "
                  "the placeholder TFMs are neither built nor installed")
endif()

# --- Install rules ---------------------------------------------------------

set(qv_man_pages ${PROJECT_SOURCE_DIR}/man/quorvane.1)
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/qvzfont/qvzfont.1)
  list(APPEND qv_man_pages ${PROJECT_SOURCE_DIR}/tools/qvzfont/qvzfont.1)
endif()
install(FILES ${qv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/tex/qvz.tex DESTINATION ${QV_TEXMF}/tex/plain/qvz)
install(FILES ${PROJECT_SOURCE_DIR}/tex/qvz.sty ${PROJECT_SOURCE_DIR}/tex/qvzpkgs.tex ${PROJECT_SOURCE_DIR}/tex/qvznames.tex DESTINATION ${QV_TEXMF}/tex/latex/qvz)
install(FILES ${PROJECT_SOURCE_DIR}/tex/qvzcore.tex ${PROJECT_SOURCE_DIR}/tex/qvzpunct.tex ${QV_TEX_TABLE} ${QV_TEX_EXT_TABLE} DESTINATION ${QV_TEXMF}/tex/generic/qvz)
if(qv_tex_tfms)
  install(FILES ${qv_tex_tfms} DESTINATION ${QV_TEXMF}/fonts/tfm/qvz)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/tex/demo.tex
              ${PROJECT_SOURCE_DIR}/tex/demo-latex.tex
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tex/latexmkrc DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)

# The system's TeX trees other than the per-user one are searched through
# their ls-R index only.  After an install into the local tree of the
# system's TeX (TEXMFLOCAL: /usr/local/share/texmf for the prefix
# /usr/local), its index is made anew, so that latex and tex find the
# package and the TFMs at once.  Staged installs (DESTDIR) and other trees
# are left alone; the README says when to run mktexlsr by hand.
find_program(QV_MKTEXLSR_PROGRAM mktexlsr)
find_program(QV_KPSEWHICH_PROGRAM kpsewhich)
if(QV_MKTEXLSR_PROGRAM AND QV_KPSEWHICH_PROGRAM)
  install(CODE "
    set(qv_tree \"${QV_TEXMF}\")
    if(NOT IS_ABSOLUTE \"\${qv_tree}\")
      set(qv_tree \"\${CMAKE_INSTALL_PREFIX}/\${qv_tree}\")
    endif()
    execute_process(COMMAND \"${QV_KPSEWHICH_PROGRAM}\" -var-value TEXMFLOCAL
                    OUTPUT_VARIABLE qv_local OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND IS_DIRECTORY \"\${qv_tree}\" AND IS_DIRECTORY \"\${qv_local}\")
      file(REAL_PATH \"\${qv_tree}\" qv_tree_real)
      file(REAL_PATH \"\${qv_local}\" qv_local_real)
      if(qv_tree_real STREQUAL qv_local_real)
        message(STATUS \"mktexlsr \${qv_tree_real}\")
        execute_process(COMMAND \"${QV_MKTEXLSR_PROGRAM}\" \"\${qv_tree_real}\"
                        OUTPUT_QUIET ERROR_QUIET)
      endif()
    endif()
  ")
endif()

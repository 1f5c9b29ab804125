# test_pk, page pictures: dvipng's PNG pages are read with libpng, the
# Debian fonts are compiled by qvzfont, and the TeX source of the
# user-path test is typeset with tex/qvz.tex and the placeholder TFMs that
# the build makes (target qv_tex_fonts, into <build>/tex/tfm).
find_package(PNG)
if(PNG_FOUND)
  target_link_libraries(test_pk PRIVATE PNG::PNG)
  target_compile_definitions(test_pk PRIVATE QV_PICTURES_HAVE_PNG=1)
else()
  message(WARNING "libpng not found (libpng-dev): the page picture tests of test_pk will fail")
endif()

if(TARGET qvzfont)
  add_dependencies(test_pk qvzfont)
  target_compile_definitions(test_pk PRIVATE QV_QVZFONT_EXE="$<TARGET_FILE:qvzfont>")
else()
  target_compile_definitions(test_pk PRIVATE QV_QVZFONT_EXE="")
endif()

target_compile_definitions(test_pk PRIVATE
  QV_UMING_FONT="/usr/share/fonts/truetype/arphic/uming.ttc"
  QV_ZENHEI_FONT="/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"
  QV_TEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tex"
  QV_TEX_TFM_DIR="${QV_TEX_TFM_DIR}"
  QV_TEX_TABLE="${PROJECT_BINARY_DIR}/tex/qvzgbtab.tex")

if(TARGET qv_tex_fonts)
  add_dependencies(test_pk qv_tex_fonts)
endif()
# qvz.sty's table, for the latexmk test and the LaTeX demo's pictures.
if(TARGET qv_tex_table)
  add_dependencies(test_pk qv_tex_table qv_tex_ext_table)
endif()

# The faces compiled at build time (tools/qvzfont, target qvz_fonts), which
# the outline text tests copy instead of compiling their own.
if(TARGET qvz_fonts)
  add_dependencies(test_pk qvz_fonts)
  target_compile_definitions(test_pk PRIVATE QV_COMPILED_FONT_DIR="${QV_COMPILED_FONT_DIR}")
else()
  target_compile_definitions(test_pk PRIVATE QV_COMPILED_FONT_DIR="")
endif()

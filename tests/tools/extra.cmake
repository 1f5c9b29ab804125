# test_tools: the font compiler's library (FreeType, libpng, the font
# driver come with it) and the Debian fonts the round trips compile.
target_link_libraries(test_tools PRIVATE qv_qvzfont)
target_compile_definitions(test_tools PRIVATE
  QV_UMING_FONT="/usr/share/fonts/truetype/arphic/uming.ttc"
  QV_ZENHEI_FONT="/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc")

# The Unicode to GB 2312 table of the TeX macros.
target_link_libraries(test_tools PRIVATE qv_gbtable)

# The extension layout as the TeX macros read it.
target_compile_definitions(test_tools PRIVATE QV_TEX_EXT_TABLE="${QV_TEX_EXT_TABLE}")
if(TARGET qv_tex_ext_table)
  add_dependencies(test_tools qv_tex_ext_table)
endif()

# The qvzfont program itself, for builds run as processes (file size
# limits).
add_dependencies(test_tools qvzfont)
target_compile_definitions(test_tools PRIVATE QV_QVZFONT_EXE="$<TARGET_FILE:qvzfont>")

// GB 2312 positions to Unicode.  The table is generated at build time by
// qvzgbtable from the same conversion as the TeX macros' qvzgbtab.tex, so
// that the program and the package never disagree.
#pragma once

namespace qv {

// The Unicode scalar value of GB 2312 row `row`, column `column` (1..94
// each), 0 where the position holds no character.
char32_t gb2312_unicode(int row, int column);

// The characters beyond GB 2312 that the outline fonts hold, in the layout
// the TeX macros and the font compiler share: the character at index
// `index` (1410..8177) of extension face `extension` (1..4), and the mark
// at symbol index `index` of rows 10 to 15; 0 for a free place.  A font
// file of an extension face numbers its first glyph
// extension_glyph_base x extension + index.
constexpr int extension_glyph_base = 10000;
char32_t extension_unicode(int extension, int index);
char32_t mark_unicode(int index);

}  // namespace qv

// GB 2312 positions to Unicode.  The table is generated at build time by
// qvzgbtable from the same conversion as the TeX macros' qvzgbtab.tex, so
// that the program and the package never disagree.
#pragma once

namespace qv {

// The Unicode scalar value of GB 2312 row `row`, column `column` (1..94
// each), 0 where the position holds no character.
char32_t gb2312_unicode(int row, int column);

}  // namespace qv

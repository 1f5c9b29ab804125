// Where qvzfont build writes without -o: the user's font folder, the first
// place quorvane looks when QVHZPATH is unset.
#pragma once

#include <string>

namespace qvzfont {

// $TEXMFHOME/qvz/fonts (TEXMFHOME from the environment, else ~/texmf), or
// its subfolder dpi<N> for the font set fitted for resolution N (dpi 0: the
// folder itself).  Throws std::runtime_error when neither TEXMFHOME nor
// HOME is set.
std::string default_font_dir(int dpi);

}  // namespace qvzfont

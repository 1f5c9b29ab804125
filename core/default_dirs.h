// The folders that quorvane and qvzfont use when no variable names one.
//
// The outline fonts live in a TeX directory tree, under qvz/fonts: first
// the user's own tree (TEXMFHOME, as kpathsea knows it; normally ~/texmf),
// then the data folder of the installation (<prefix>/share/quorvane/fonts,
// fixed when the program is built).  Either may hold font sets fitted for
// one resolution in subfolders dpi<N>.
#pragma once

#include <string>

namespace qv {

// The user's TeX tree: the variable TEXMFHOME, else $HOME/texmf; a "~" at
// its start stands for $HOME.  Empty when neither variable is set.
std::string texmf_home();

// <texmf_home>/qvz/fonts, where qvzfont build writes by default; empty
// without a home.
std::string user_font_dir();

// <prefix>/share/quorvane/fonts of the installation.
std::string installed_font_dir();

// The folder of the font set fitted for `dpi` in a font folder,
// <dir>/dpi<N>; with dpi 0 the folder itself.
std::string font_set_dir(const std::string& dir, int dpi);

}  // namespace qv

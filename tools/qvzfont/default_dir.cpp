/*
 * Picks the user's own font folder, or the one in it for a resolution, and throws if there is
 * none.
 */
#include "default_dir.h"

#include <stdexcept>

#include "default_dirs.h"

namespace qvzfont {

std::string default_font_dir(int dpi) {
    const std::string dir = qv::user_font_dir();
    if (dir.empty())
        throw std::runtime_error("neither TEXMFHOME nor HOME is set, so there is no folder of your own for the "
                                 "fonts; name one with -o");
    return qv::font_set_dir(dir, dpi);
}

}  // namespace qvzfont

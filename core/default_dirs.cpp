/*
 * Builds font folder paths from the environment and the build's setting by joining text, without
 * looking at the disk. An empty string means no folder, and user_font_dir passes it on.
 */
#include "default_dirs.h"

#include <cstdlib>

// QV_INSTALLED_FONT_DIR comes from the build (core/CMakeLists.txt).

namespace qv {

namespace {
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers.
    return value ? value : "";
}
}  // namespace

std::string texmf_home() {
    const std::string home = variable("HOME");
    std::string tree = variable("TEXMFHOME");
    if (tree.empty()) return home.empty() ? std::string() : home + "/texmf";
    // With HOME=/home/u, "~/tex" becomes /home/u/tex, since substr(1) keeps the slash; "~bob/tex"
    // stays as written.
    if (tree == "~" || tree.rfind("~/", 0) == 0) {
        if (home.empty()) return std::string();
        tree = home + tree.substr(1);
    }
    return tree;
}

std::string user_font_dir() {
    const std::string tree = texmf_home();
    return tree.empty() ? std::string() : tree + "/qvz/fonts";
}

std::string installed_font_dir() { return QV_INSTALLED_FONT_DIR; }

std::string font_set_dir(const std::string& dir, int dpi) {
    return dpi > 0 ? dir + "/dpi" + std::to_string(dpi) : dir;
}

}  // namespace qv

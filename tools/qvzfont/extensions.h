// The extension faces of a build: the characters outside GB 2312 that a
// face's source font has, in the layout of qv_extlayout (extlayout.h).
//
// Extension e (1 to 4) of a face is two more files, STEMx.qvz with the
// places of indices 1410..5169 and STEMy.qvz with 5170..8177, where x and
// y are the letters 'a' + 2(e - 1) and the one after it.  The extensions
// of face k (1 to 5) are the faces 31 - 4k - e: face A (ZiTi=A) has Z, Y,
// X, W, face B has V, U, T, S, and so on to face E with J, I, H, G; a face
// whose extension faces would reach the faces of the build itself gets
// none.  The face table then lists all 54 entries, "-" for a face without
// a font.
//
// Files and glyph numbers.  A code below 10000 is a character index of
// GB 2312's layout (with the marks of rows 10 to 15); 10000 e + index is
// the place `index` of extension e.  An extension file's first glyph number
// is the code of its first place, so that the file tells which characters
// it holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build.h"

namespace qvzfont {

constexpr int extension_code_base = 10000;
constexpr const char* no_font_entry = "-";

// The Unicode scalar of a code: a GB 2312 character, a mark of rows 10 to
// 15, or a character of an extension; nothing for a free place.
std::optional<char32_t> char_of_code(int code);

// The code of a character in a file whose first glyph number is
// `first_code`: its place in the extensions for an extension file, else its
// GB 2312 index or mark index; nothing when it has none there.
std::optional<int> code_of_char(char32_t ch, int first_code);

// The letter number (1 = A) of extension e of face k, or 0 when face k of
// a build of `faces` faces has no extension faces.
int extension_face(int face, int extension, int faces);

// Writes the eight extension files of one face through `emit` (name, first
// glyph number, programs, empty, lacking) and prints, unless quiet, how many
// characters of each Unicode block the source lacks.  Returns the names,
// extension 1 level 1 first.
using EmitFont = std::function<void(const std::string& name, int first_code, std::vector<Bytes> programs,
                                    int empty, int lacking)>;
std::vector<std::string> build_extensions(const SourceFont& font, const Placement& placement,
                                          const Shaping& shaping, const std::string& stem, bool quiet,
                                          const EmitFont& emit);

// The 54 names of the face table: `base` (entry 0, the symbols, two per
// face) and the extension files of each face (empty: none) in their places.
std::vector<std::string> face_table_with_extensions(const std::vector<std::string>& base,
                                                    const std::vector<std::vector<std::string>>& extensions);

}  // namespace qvzfont

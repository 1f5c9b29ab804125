// The faces of a font file (a .ttc collection has several): their names,
// the languages they are made for, and which one a build takes when the
// command line names none.
#pragma once

#include <string>
#include <vector>

namespace qvzfont {

struct FaceInfo {
    int index = 0;
    std::string family;
    std::string style;
    // Languages of the localized names (BCP 47 tags: zh-CN, zh-TW, ja, ...).
    std::vector<std::string> name_languages;
    // Character sets the OS/2 table says the face serves (zh-Hans, zh-Hant,
    // ja, ko).
    std::vector<std::string> code_pages;
    // How strongly the face says it is Simplified Chinese: 3 by its name
    // (SC, CN, GB), 2 by a name in zh-CN or zh-SG only, 1 by its code
    // pages alone (936 and no other CJK one); 0 not at all.
    int simplified = 0;
};

// Every face of the file, in order; throws std::runtime_error when
// FreeType cannot read it as a font.
std::vector<FaceInfo> list_faces(const std::string& path);

// The face a build takes from a file: the one that says most strongly it
// is Simplified Chinese, the first of equals (face 0 when none says so).
int default_face(const std::vector<FaceInfo>& faces);

// The face index a source given without :INDEX stands for (a face index
// of -1): default_face of the file, told on the console when the file has
// more than one face and `quiet` is false.  Other indices stay.
int resolve_face_index(const std::string& path, int face_index, bool quiet);

// Whether the file starts as a TrueType, OpenType or collection file.
bool looks_like_font_file(const std::string& path);

// One line per face for `qvzfont faces`: index, names, languages, the
// default marked with '*'.
std::string describe_faces(const std::string& path, const std::vector<FaceInfo>& faces);

}  // namespace qvzfont

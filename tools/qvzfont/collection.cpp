#include "collection.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "console.h"

namespace qvzfont {

namespace {

struct Library {
    FT_Library lib = nullptr;
    Library() {
        if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("FreeType cannot start");
    }
    ~Library() { FT_Done_FreeType(lib); }
};

struct FaceHandle {
    FT_Face face = nullptr;
    ~FaceHandle() {
        if (face) FT_Done_Face(face);
    }
};

// Windows language identifiers of the CJK names.
struct Language {
    FT_UShort id;
    const char* tag;
};
constexpr Language languages[] = {{0x0804, "zh-CN"}, {0x1004, "zh-SG"}, {0x0404, "zh-TW"}, {0x0C04, "zh-HK"},
                                  {0x1404, "zh-MO"}, {0x0411, "ja"},    {0x0412, "ko"}};

// Code page bits of OS/2 ulCodePageRange1.
struct CodePage {
    int bit;
    const char* tag;
};
constexpr CodePage code_pages[] = {{17, "ja"}, {18, "zh-Hans"}, {19, "ko"}, {20, "zh-Hant"}, {21, "ko"}};

// Whether `word` stands in `name` as a word of its own.
bool has_word(const std::string& name, const std::string& word) {
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
        bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(name[at - 1]));
        size_t end = at + word.size();
        bool after = end == name.size() || !std::isalnum(static_cast<unsigned char>(name[end]));
        if (before && after) return true;
    }
    return false;
}

void add_once(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

FaceInfo describe(FT_Face face, int index) {
    FaceInfo info;
    info.index = index;
    info.family = face->family_name ? face->family_name : "";
    info.style = face->style_name ? face->style_name : "";
    const FT_UInt names = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt k = 0; k < names; ++k) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, k, &name) != 0 || name.platform_id != TT_PLATFORM_MICROSOFT) continue;
        for (const Language& l : languages)
            if (name.language_id == l.id) add_once(info.name_languages, l.tag);
    }
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
        for (const CodePage& c : code_pages)
            if (os2->ulCodePageRange1 & (1UL << c.bit)) add_once(info.code_pages, c.tag);

    auto has = [](const std::vector<std::string>& v, const char* t) { return std::find(v.begin(), v.end(), t) != v.end(); };
    const std::string& f = info.family;
    if (has_word(f, "SC") || has_word(f, "CN") || has_word(f, "GB") || has_word(f, "Simplified") ||
        has_word(f, "Hans"))
        info.simplified = 3;
    else if ((has(info.name_languages, "zh-CN") || has(info.name_languages, "zh-SG")) &&
             !has(info.name_languages, "zh-TW") && !has(info.name_languages, "zh-HK") &&
             !has(info.name_languages, "ja") && !has(info.name_languages, "ko"))
        info.simplified = 2;
    else if (info.code_pages == std::vector<std::string>{"zh-Hans"})
        info.simplified = 1;
    return info;
}

}  // namespace

std::vector<FaceInfo> list_faces(const std::string& path) {
    Library library;
    FaceHandle probe;
    if (FT_New_Face(library.lib, path.c_str(), -1, &probe.face) != 0)
        throw std::runtime_error("cannot read " + path + " as a font");
    const long count = probe.face->num_faces;
    std::vector<FaceInfo> faces;
    for (long i = 0; i < count && i < 1000; ++i) {
        FaceHandle face;
        if (FT_New_Face(library.lib, path.c_str(), i, &face.face) != 0) {
            FaceInfo unreadable;
            unreadable.index = static_cast<int>(i);
            unreadable.family = "(unreadable)";
            faces.push_back(unreadable);
            continue;
        }
        faces.push_back(describe(face.face, static_cast<int>(i)));
    }
    return faces;
}

int default_face(const std::vector<FaceInfo>& faces) {
    int best = 0, score = 0;
    for (const FaceInfo& f : faces)
        if (f.simplified > score) {
            score = f.simplified;
            best = f.index;
        }
    return best;
}

int resolve_face_index(const std::string& path, int face_index, bool quiet) {
    if (face_index >= 0) return face_index;
    const std::vector<FaceInfo> faces = list_faces(path);
    const int chosen = default_face(faces);
    if (!quiet && faces.size() > 1) {
        const FaceInfo& f = faces[static_cast<size_t>(chosen)];
        if (f.simplified > 0)
            qv::console::outf("%s: taking face %d of %zu, %s, the Simplified Chinese one (%s:INDEX takes another; "
                              "qvzfont faces lists them)\n",
                              path.c_str(), chosen, faces.size(), f.family.c_str(), path.c_str());
        else
            qv::console::outf("%s: taking face 0 of %zu, %s: no face says it is Simplified Chinese (%s:INDEX takes "
                              "another; qvzfont faces lists them)\n",
                              path.c_str(), faces.size(), f.family.c_str(), path.c_str());
    }
    return chosen;
}

bool looks_like_font_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char tag[4] = {};
    if (!in.read(tag, 4)) return false;
    const std::string t(tag, 4);
    return t == std::string("\0\1\0\0", 4) || t == "OTTO" || t == "ttcf" || t == "true";
}

std::string describe_faces(const std::string& path, const std::vector<FaceInfo>& faces) {
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
        return s.empty() ? std::string("-") : s;
    };
    const int chosen = default_face(faces);
    std::string text = qv::strprintf("%s: %zu face%s (* the one a build takes without :INDEX)\n", path.c_str(),
                                     faces.size(), faces.size() == 1 ? "" : "s");
    for (const FaceInfo& f : faces)
        text += qv::strprintf("%c%3d  %s %s; names: %s; code pages: %s\n", f.index == chosen ? '*' : ' ', f.index,
                              f.family.c_str(), f.style.c_str(), join(f.name_languages).c_str(),
                              join(f.code_pages).c_str());
    return text;
}

}  // namespace qvzfont

// Building a set of outline font files and the face table that names them.
//
// Every source font becomes one face: a level-1 font (3760 glyphs, GB 2312
// rows 16..55) and a level-2 font (3008 glyphs, rows 56..87).  One symbol
// font (1410 glyphs, rows 1..15) comes from the first source unless another
// one is named.  The face table "qvfonts.def" lists, one "name scale" entry
// per line: entry 0 the per-document default font (the first face's
// level-1 font), entry 1 the symbol font, entries 2k and 2k+1 the level-1
// and level-2 fonts of face k.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fitting.h"
#include "glyph_program.h"
#include "qvz_file.h"
#include "source_font.h"

namespace qvzfont {

constexpr const char* face_table_name = "qvfonts.def";
constexpr const char* font_extension = ".qvz";
// File names are 8.3: a stem of up to 7 characters and one of 's', '1', '2'.
constexpr size_t max_stem_length = 7;
constexpr size_t max_file_name_length = 12;
// The face table has 54 entries: two per face for faces 1 to 26.
constexpr int max_faces = 26;

struct FaceSource {
    std::string path;
    int face_index = 0;
    std::string stem;  // empty: made from the file name
};

// "FILE", "FILE:INDEX", "FILE=STEM" or "FILE:INDEX=STEM".
FaceSource parse_face_source(const std::string& argument, int default_index);

// The font driver inks every pixel that the outline touches, which makes
// its strokes about a pixel bolder than the design (half a pixel on each
// side).  By default the compiler moves the outlines this many 256ths of
// the em inwards to make up for it: half a pixel at about 100 pixels per
// em, the middle of the sizes that 300 to 600 dpi printers ask for.
constexpr double default_inset = 1.25;

// Curves within this many grid units of their chords become lines: that
// halves the program bytes of AR PL UMing, makes the driver half as fast
// again, and changes no bitmap that matters (the curve strays at most 0.75
// units, 0.3% of the em).
constexpr double default_flatness = 1.0;

// The body size whose pixel grid a fitted build is for, by default.
constexpr double default_body_size = 10.0;
// Resolutions a fitted build accepts, as quorvane's -r does.
constexpr int max_dpi = 4096;

struct BuildOptions {
    std::string output_dir = ".";
    int dpi = 0;                     // 0: not fitted to a resolution
    double body_size = default_body_size;  // points, for a fitted build
    double fit_inset = default_fit_inset;  // pixels, for a fitted build
    FileType type = FileType::indexed;
    double scale = 1.0;
    std::optional<double> baseline;  // fraction of the em; nothing: fit the hanzi
    double inset = default_inset;    // grid units, 0 to 8
    double flatness = default_flatness;  // grid units, 0 to 4
    std::optional<FaceSource> symbols;
    bool write_face_table = true;
    bool extensions = true;          // the extension faces (extensions.h)
    bool quiet = false;
    size_t threads = 0;  // threads of a fitted build, 0: one per core
};

struct BuiltFont {
    std::string name;
    int first_index = 0;
    int glyphs = 0;
    int empty = 0;     // glyphs that got the empty program (unassigned or lacking)
    int lacking = 0;   // assigned characters that the source font lacks
    size_t bytes = 0;
};

struct BuildReport {
    std::vector<BuiltFont> fonts;
    std::vector<std::string> face_table;  // the entries' file names, in order
    std::vector<Placement> placements;    // one per face
};

// A stem of up to 7 lower-case letters and digits made from the file name,
// different from those already taken (and added to them).
std::string make_stem(const std::string& path, std::set<std::string>& taken);

// How outlines become programs.  With `pixels` above 0 they are fitted to
// a glyph box of that many pixels and pulled in by about `fit_inset`
// pixels, their stems fitted to the grid or not (chosen glyph by glyph),
// in place of `inset`, with the baseline on row boundary `baseline_row`
// (-1: chosen as fitted_baseline_row does).
struct Shaping {
    double inset = default_inset;
    double flatness = default_flatness;
    int pixels = 0;
    double fit_inset = default_fit_inset;
    int baseline_row = -1;
};

// The pixel height quorvane gives the glyph box of a face with size
// factor `scale` for a Chinese font of `body_size` points at `dpi`.
int box_pixels(int dpi, double body_size, double scale);

// The row boundary of a fitted build's glyph box that a face's baseline
// lies on: shaping.baseline_row when given; else of the two around where
// the placement puts it, the one whose fitted programs agree better with
// FreeType at the box's size, over every eighth hanzi of level 1 (so that
// every file of the face gets the same).  The font driver must be free.
int fitted_baseline_row(const SourceFont& font, const Placement& placement, const Shaping& shaping);

// The programs of the characters with the given indices, in that order
// (unassigned and lacking characters get the empty program).
std::vector<Bytes> compile_glyphs(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                  const std::vector<int>& indices, int* empty, int* lacking);

// The programs of `count` characters from character index `first_index` on.
std::vector<Bytes> compile_range(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                 int first_index, int count, int* empty, int* lacking);

// The placement of a source font: from its hanzi, or the given baseline.
Placement placement_for(const SourceFont& font, std::optional<double> baseline);

// The text of the face table for the given entry names.
std::string face_table_text(const std::vector<std::string>& names, double scale);

// Builds every font and the face table; throws std::runtime_error.
BuildReport build_fonts(const std::vector<FaceSource>& faces, const BuildOptions& options);

}  // namespace qvzfont

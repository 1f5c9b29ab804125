// The TeX tools as judges of the program's output.
//
// dvitype reads a DVI file only when it finds a TFM file for every font
// the file defines.  The placeholder fonts (qvfnt5 .. qvfnt25, qvdummy) are
// the shipped ones of tex/fonts, made at build time into
// placeholder_tfm_dir(); the standard fonts (cmr10,
// ...) come from TeX's own tree; the temporary fonts of an output DVI get
// TFMs made by the helpers below (dvitype reads nothing but widths, so any
// name and any width will do; make_run_temp_tfms gives each code the width
// that the PK fonts give it, so that positions after a Chinese character
// agree with the input's).
//
//   EXPECT_TRUE(dvitype_check(out_path, {tfm_dir}));
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

// Where the build put the placeholder TFMs.
std::string placeholder_tfm_dir();
// The TeX sample document, typeset at build time, and the folder of its
// picture files.
std::string sample_dvi_path();
std::string test_data_dir();

// Writes NAME.tfm into dir: design size 10 pt, checksum 0, one character
// for each entry of `widths` (code -> width as a fraction of the design
// size).  Returns false (with the tool's output in `log`) if pltotf fails.
bool make_tfm(const std::string& dir, const std::string& name, const std::map<int, double>& widths,
              std::string* log = nullptr);
// TFMs for the temporary fonts prefix000 .. prefix<count-1>, codes 0..255
// each `width` design sizes wide.
bool make_temp_tfms(const std::string& dir, int count, const std::string& prefix = "tmp", double width = 0.5);
// TFMs for the temporary fonts of the run that just ended, from the
// records it left (char_records, temp_font_numbers, temp_font_size_pt, the
// code range and prefix): each code as wide as its character's Chinese
// font, in the units the PK files use.  Call it right after run_quorvane.
bool make_run_temp_tfms(const std::string& dir);

// A TFM file as tftopl reads it: every dimension as the fix_word it
// stands for (tftopl writes each with the fewest digits that give it back).
struct TfmMetrics {
    bool ok = false;     // tftopl exited with 0 and complained about nothing
    std::string output;  // its complaints, then the property list
    double design_size = 0;  // points
    int64_t checksum = -1;
    struct Char {
        int64_t width = 0, height = 0, depth = 0;
    };
    std::map<int, Char> chars;  // by code
};
TfmMetrics read_tfm(const std::string& tfm_path);

struct DvitypeResult {
    int status = -1;
    std::string listing;
    // Lines in which dvitype reports a problem with the file.
    std::vector<std::string> complaints;
};

// Runs dvitype at the given output level (0: errors only, 4: every
// command with the registers) with TEXFONTS naming the placeholder TFMs,
// the extra dirs and TeX's own fonts.
DvitypeResult run_dvitype(const std::string& dvi_path, const std::vector<std::string>& tfm_dirs = {},
                          int output_level = 4);

// Success when dvitype reads the whole file without a complaint and exits
// with status 0; otherwise the complaints and the end of the listing.
::testing::AssertionResult dvitype_check(const std::string& dvi_path, const std::vector<std::string>& tfm_dirs = {});

// One command of a level-4 dvitype listing with the registers around it:
// its page, the font of a character, the registers h and v (DVI units)
// before and after it, a rule's size, a special's text.  The listing's
// lines look like
//   42: beginning of page 1
//   level 0:(h=0,v=0,w=0,x=0,y=0,z=0,hh=0,vv=0)     (after push and pop)
//   174: fntnum50 current font is qvfnt10
//   175: setchar48 h:=1529175+327680=1856855, hh:=118
//   300: set1 200 h:=...        301: put1 65
//   313: putrule height 65536, width 18945146 (5x1200 pixels)
//   327: setrule height 327680, width 655360 (21x42 pixels)
//    h:=0+655360=655360, hh:=42                      (a set rule's move)
//   104: xxx 'ZiTi=A'
//   93: down4 28417720 v:=0+28417720=28417720, vv:=1800
struct DvitypeCommand {
    enum Kind { other, set_char, put_char, set_rule, put_rule, h_move, v_move, push, pop, bop, special };
    Kind kind = other;
    size_t offset = 0;  // the command's first byte in the file
    int page = 0;       // 1 for the first page of the file
    std::string font;   // characters: the current font's name
    int64_t code = 0;   // characters
    int64_t h = 0, v = 0;                     // before the command
    int64_t h_after = 0, v_after = 0;         // after it
    int64_t rule_height = 0, rule_width = 0;  // rules
    std::string text;                         // specials
    bool is_char() const { return kind == set_char || kind == put_char; }
    bool is_rule() const { return kind == set_rule || kind == put_rule; }
};

// The commands of a level-4 listing, in file order.
std::vector<DvitypeCommand> dvitype_commands(const std::string& listing);

// What a page shows: characters, rules and specials with the position at
// which each was placed (dvitype_commands, the rest left out).
struct DvitypeEvent {
    enum Kind { character, rule, special };
    Kind kind = character;
    int page = 0;        // 1 for the first page of the file
    std::string font;    // characters: the font's name
    int64_t code = 0;    // characters: the code
    bool put = false;    // a put (no move) rather than a set
    int64_t h = 0, v = 0;
    int64_t height = 0, width = 0;  // rules
    std::string text;    // specials
};

std::vector<DvitypeEvent> dvitype_events(const std::string& listing);
std::string describe(const DvitypeEvent& e);

// The font of one line of pdffonts' listing, "ABCDEF+tmp000  Type 1C
// Builtin  yes yes yes  4  0": its name without the subset tag (six
// capitals and "+"), and whether it is an embedded Type 1 subset (dvipdfmx
// writes Type 1 as CFF, Type 1C) with a Unicode map.  Empty name for a line
// without a tagged font.
struct PdfFont {
    std::string name;
    bool type1_subset_with_unicode = false;
};
PdfFont pdffonts_line(const std::string& line);

}  // namespace qvtest

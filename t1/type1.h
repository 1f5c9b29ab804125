// Type 1 font files (PFB) from outlines of lines and cubic curves.
//
// A font is a set of glyphs, each a name, an advance width and closed
// contours in character units (1000 to the em, FontMatrix 0.001), placed
// in the font's built-in encoding at their character codes.  The file has
// the three PFB segments: the clear-text font dictionary up to
// "currentfile eexec"; the eexec-encrypted Private dictionary and
// CharStrings, each charstring encrypted itself with four leading bytes;
// and 512 zeros with "cleartomark".  Charstrings use hsbw, rmoveto,
// rlineto, rrcurveto, closepath and endchar only, with no hints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glyph_outline.h"

namespace qv::t1 {

// Points, pieces and contours are those of the outline decoder (in
// character units here): a piece is a line to `to` or a cubic curve with
// controls c1 and c2 to `to`; a contour's last piece ends where it is
// joined to its first point.
using Point = OutlinePoint;
using Segment = OutlineSegment;
using Contour = OutlineContour;

struct Glyph {
    int code = 0;        // 0..255 in the built-in encoding
    std::string name;    // unique in the font
    int32_t width = 0;   // advance, character units
    std::vector<Contour> contours;
};

struct Font {
    std::string name;  // FontName
    std::vector<Glyph> glyphs;
};

// v rounded down to a whole number, for v within the range of int32_t:
// what static_cast<int32_t>(std::floor(v)) gives, in a conversion towards
// zero and one comparison.
inline int32_t floor_int32(double v) {
    const auto t = static_cast<int32_t>(v);
    return v < t ? t - 1 : t;
}

// The encryption of eexec (key 55665) and of charstrings (4330).
constexpr uint16_t eexec_key = 55665;
constexpr uint16_t charstring_key = 4330;
// Encrypts in place; returns the key state after the last byte.
uint16_t encrypt(std::vector<uint8_t>& bytes, uint16_t key);
void decrypt(std::vector<uint8_t>& bytes, uint16_t key);

// Twice the signed area of the contour's control polygon: positive when it
// runs counterclockwise (y up).
int64_t signed_area2(const Contour& c);
// The contour run backwards from its first point.
Contour reversed(const Contour& c);
// The working room of orient_by_nesting, embolden and the charstring
// encoder is kept from glyph to glyph on each thread: glyphs may be shaped
// on several threads at once.
//
// Sets every contour's direction by how deeply it is nested in the
// others: outer contours (and islands inside holes) counterclockwise,
// holes clockwise.  Non-zero filling then paints what even-odd filling of
// the same contours paints.
void orient_by_nesting(std::vector<Contour>& contours);

// Moves every edge of contours oriented by nesting (ink on the left of
// the direction of travel) outwards by rx across and ry up or down: the
// ink grows by that much on every side.  Points move along the edges'
// normals, corners by their miter (at most four times as far); a curve's
// controls move with the normal of the edge they lie on.
void embolden(std::vector<Contour>& contours, double rx, double ry);

// The unencrypted charstring of a glyph (without the four leading bytes).
std::vector<uint8_t> charstring(const Glyph& g);
// The charstring number encoding of v.
void put_number(std::vector<uint8_t>& out, int32_t v);

// The whole PFB file.
std::vector<uint8_t> pfb_bytes(const Font& font);

// A glyph's charstring (without the four leading bytes) and the box of
// its points, made apart from any font, on any thread, and added to one
// later.  The box is empty (lo_x > hi_x) for a glyph without points.
struct EncodedGlyph {
    std::vector<uint8_t> charstring;
    int32_t lo_x = 0, lo_y = 0, hi_x = -1, hi_y = -1;
};
void encode_glyph(int32_t width, const std::vector<Contour>& contours, EncodedGlyph& out);

// A font filled glyph by glyph, for writers of many fonts: each glyph's
// charstring is made when it is added (or before, by encode_glyph), and
// the file is written into a buffer that keeps its room from font to
// font.  The same bytes as pfb_bytes for the same glyphs.
class FontWriter {
public:
    FontWriter() { clear(); }
    void clear();
    void add(int code, std::string_view name, int32_t width, const std::vector<Contour>& contours);
    void add(int code, std::string_view name, const EncodedGlyph& glyph);
    size_t size() const { return glyphs_.size(); }
    void write(std::string_view font_name, std::vector<uint8_t>& out) const;

private:
    struct Entry {
        int code = 0;
        size_t name_at = 0, name_length = 0;
        size_t charstring_at = 0, charstring_length = 0;
    };
    std::vector<Entry> glyphs_;
    std::string names_;
    std::vector<uint8_t> charstrings_;
    int32_t lo_x_ = 0, lo_y_ = 0, hi_x_ = 0, hi_y_ = 0;
    EncodedGlyph scratch_;
};

// The glyph name for a Unicode scalar value: uniXXXX in the Basic
// Multilingual Plane, uXXXXX (or uXXXXXX) beyond it.
std::string unicode_glyph_name(char32_t code);

}  // namespace qv::t1

// A test-side writer of outline font files.
//
// It builds the three file types from plain glyph programs: types 1 and 2
// scramble every byte with the shared keys (the exact inverse of the
// driver's descrambler), type 3 codes the programs through a decoding tree
// built from their byte frequencies (or a tree the test gives).  The
// result is a byte vector, so a test can cut or patch it before writing.
//
// OutlineProgram assembles glyph programs from device points: with font
// units of `grid` times the bitmap extents, a point (col, row) is the font
// point (grid * col, grid * row), and every move is written as a wrapped
// one-byte delta (so the units must not exceed 256 plus the move).
//
//   FontLayout layout;
//   layout.x_unit = 16 * 8; layout.y_unit = 12 * 8;
//   layout.glyphs.push_back(OutlineProgram(layout.x_unit, layout.y_unit, 8)
//                             .contour({{2, 2}, {12, 2}, {12, 9}}).end());
//   write_file(path, build_font(layout));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// One node of a decoding tree as stored in a type-3 file.
struct TreeNode {
    uint8_t value0 = 0, value1 = 0, next0 = 0, next1 = 0;
};

// A decoding tree and the bit string of every byte value it can code
// (empty for values it cannot).
struct CodeTree {
    std::vector<TreeNode> nodes;  // node 1 first
    std::array<std::string, 256> codes;
};

// A tree over the byte values used by the programs, shorter codes for
// more frequent values.  With a single value the root codes it for both
// bits, so every bit is one whole code.
CodeTree build_code_tree(const std::vector<Bytes>& programs);
// The codes of `nodes` read off the tree (the first path found for each
// value), for trees built by hand.
CodeTree tree_from_nodes(std::vector<TreeNode> nodes);

// Codes a program bit by bit, most significant bit first, padding the last
// byte with zero bits.
Bytes encode_program(const Bytes& program, const CodeTree& tree);
// Scrambles the program bytes of glyph `glyph` as types 1 and 2 store them.
Bytes scramble_program(const Bytes& program, int32_t glyph);

struct FontLayout {
    int type = 1;
    uint16_t first_glyph = 0;
    // The last glyph number; by default first_glyph + glyphs - 1.
    std::optional<uint16_t> last_glyph;
    uint16_t x_unit = 256;
    uint16_t y_unit = 256;
    std::vector<Bytes> glyphs;  // plain programs
    // Type 2: the record length; by default the longest program.  Shorter
    // programs are padded.
    std::optional<uint16_t> record_length;
    // Type 3: the tree; by default build_code_tree over the glyphs.
    std::optional<CodeTree> tree;
    // The glyphs are file bytes already: stored without scrambling or
    // coding (for files whose glyph bytes a test writes by hand).
    bool stored_as_given = false;
};

Bytes build_font(const FontLayout& layout);

// Where the pieces of a type-1 or type-3 file lie, for tests that patch it.
constexpr size_t font_offsets_start = 12;

struct DevicePoint {
    int32_t col, row;
};

class OutlineProgram {
public:
    OutlineProgram(int32_t x_unit, int32_t y_unit, int32_t grid)
        : x_unit_(x_unit), y_unit_(y_unit), grid_(grid) {}

    // A closed contour: an absolute first point, then relative points.
    OutlineProgram& contour(const std::vector<DevicePoint>& points);
    OutlineProgram& point(DevicePoint p, bool absolute = false);
    OutlineProgram& end_contour();
    OutlineProgram& raw(const Bytes& bytes);
    // The program with end of glyph appended.
    Bytes end();
    const Bytes& bytes() const { return bytes_; }

private:
    int32_t x_unit_, y_unit_, grid_;
    int32_t x_ = 0, y_ = 0;
    Bytes bytes_;
};

// Bitmap helpers: rows of '#' (set) and '.' (clear).
std::vector<std::string> bitmap_rows(const uint8_t* bitmap, int32_t row_pixels, int32_t rows);
// The rows of an empty picture with the given column ranges set; spans
// are {row, first column, last column}.
struct Span {
    int32_t row, first, last;
};
std::vector<std::string> picture(int32_t row_pixels, int32_t rows, const std::vector<Span>& spans);

}  // namespace qvtest

// Reading outline font files back: the header, each glyph's program, and
// the program as commands with absolute coordinates.  Used by the info
// command and by checks of the compiler's output; rendering goes through
// the font driver itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvz_file.h"

namespace qvzfont {

struct FontFile {
    FileType type = FileType::indexed;
    uint16_t first_glyph = 0;
    uint16_t last_glyph = 0;
    uint16_t x_unit = 0;
    uint16_t y_unit = 0;
    uint16_t record_length = 0;     // type 2
    std::vector<uint32_t> offsets;  // types 1 and 3
    std::vector<HuffNode> nodes;    // type 3
    Bytes data;                     // the whole file

    int glyph_count() const { return static_cast<int>(last_glyph) - static_cast<int>(first_glyph) + 1; }
    // The stored bytes of glyph g, decoded: descrambled (types 1 and 2) or
    // every code the bits hold (type 3, which may leave padding codes after
    // the end of the glyph).  Throws std::runtime_error for a bad glyph.
    Bytes program_bytes(int g) const;
};

// Parses a whole file; throws std::runtime_error with what is wrong.
FontFile parse_font_file(const Bytes& bytes);
FontFile read_font_file(const std::string& path);

// One command of a program with its operands resolved: the points it
// yields in font coordinates (a curve gives its two control points and its
// end).
struct Command {
    uint8_t op = 0;
    std::vector<std::pair<int, int>> points;
};

// The commands of a program up to and including the end of glyph, applying
// delta pairs with the wrap at the units.  `used` receives the number of
// program bytes consumed.  Throws std::runtime_error on an invalid command
// or a program without its end.
std::vector<Command> parse_program(const Bytes& program, int x_unit, int y_unit, size_t* used = nullptr);

// A listing of a program, one command per line.
std::string list_program(const std::vector<Command>& commands);

}  // namespace qvzfont

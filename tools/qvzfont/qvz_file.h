// The outline font file, written byte for byte.
//
// A file starts with a 12-byte header (two magic bytes 0xFD, the type, a
// zero, the first and last glyph numbers and the two coordinate units, all
// little-endian) and then holds one glyph program per glyph in one of
// three layouts:
//   type 1  an offset index (glyph count + 1 absolute 32-bit positions),
//           then the programs, each byte scrambled with the two key tables;
//   type 2  a 16-bit record length and two unused bytes, then one record of
//           that length per glyph, scrambled like type 1;
//   type 3  the offset index, a 4-byte block whose first byte counts the
//           nodes of a decoding tree, the nodes (value0, value1, next0,
//           next1), then the programs as strings of prefix codes read most
//           significant bit first.
// The scrambling depends on the glyph number: byte k of glyph g is mixed
// with key17[(g - k) mod 17] and key19[(g + k) mod 19].
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvzfont {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t file_magic = 0xFD;
constexpr size_t header_size = 12;
constexpr size_t record_data_start = 16;  // type 2: first record
constexpr size_t tree_block_size = 4;     // type 3: node count and 3 spare bytes
constexpr size_t node_size = 4;
constexpr int max_tree_nodes = 255;
constexpr int max_glyphs = 3760;          // the driver's offset index holds 3761 entries
constexpr uint32_t max_record_length = 0xFFFF;

enum class FileType : uint8_t { indexed = 1, records = 2, coded = 3 };

// One node of the decoding tree.  A next field of 0 means that the code
// ends here with the matching value; otherwise it names the node (1-based)
// that the code continues in.
struct HuffNode {
    uint8_t value0 = 0;
    uint8_t value1 = 0;
    uint8_t next0 = 0;
    uint8_t next1 = 0;
};

// A prefix code over program bytes: the tree as the file stores it (node 1,
// the root, first) and each byte's code as a string of bits, most
// significant first.  Bytes that never occur have no code.
struct DecodingTree {
    std::vector<HuffNode> nodes;
    std::array<std::vector<bool>, 256> codes;
};

// Builds a Huffman code for the byte frequencies.  At least one frequency
// must be nonzero.  A single byte value gets the one-bit code 0.  Ties are
// broken by byte value and order of creation, so equal input gives an equal
// tree.
DecodingTree build_decoding_tree(const std::array<uint64_t, 256>& frequencies);

// The program bytes as a bit string of codes, padded with 0 bits to whole
// bytes.  Every byte of the program must have a code.
Bytes encode_bits(const Bytes& program, const DecodingTree& tree);
// The reverse: decodes `count` program bytes from the start of `bits`
// through the nodes (for checks; stops early when the bits run out).
Bytes decode_bits(const Bytes& bits, const std::vector<HuffNode>& nodes, size_t count);

// The scrambled form of glyph `glyph`'s program (types 1 and 2) and back.
Bytes scramble(const Bytes& program, int glyph);
Bytes descramble(const Bytes& stored, int glyph);

// A whole font file.  `first_glyph` goes into the header and the last glyph
// number follows from the number of programs (1 to max_glyphs).  Throws
// std::runtime_error when the programs do not fit the chosen type (a type-2
// record longer than 65535 bytes, a file beyond 4 GiB).
Bytes assemble_font(FileType type, uint16_t first_glyph, uint16_t x_unit, uint16_t y_unit,
                    const std::vector<Bytes>& programs);

// Little-endian 16-bit field at `offset`.
inline uint16_t get_le16(const Bytes& b, size_t offset) {
    return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

}  // namespace qvzfont

// The file layouts the compiler writes: the decoding tree, the scrambler,
// the three file types, each read back by the font driver.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "glyph_program.h"
#include "keys.h"
#include "qvz_file.h"
#include "qvz_reader.h"
#include "raster.h"
#include "run.h"

namespace qvzfont {
namespace {

// Walks the stored tree like the driver: node 1 first, a next of 0 ends
// the code.  Returns the codes reachable from the root.
std::map<std::vector<bool>, uint8_t> codes_of(const std::vector<HuffNode>& nodes) {
    std::map<std::vector<bool>, uint8_t> codes;
    std::vector<std::pair<size_t, std::vector<bool>>> todo{{1, {}}};
    while (!todo.empty()) {
        auto [node, path] = todo.back();
        todo.pop_back();
        const HuffNode& n = nodes.at(node - 1);
        for (int side = 0; side < 2; ++side) {
            std::vector<bool> p = path;
            p.push_back(side == 1);
            uint8_t next = side ? n.next1 : n.next0;
            if (next == 0) codes[p] = side ? n.value1 : n.value0;
            else todo.push_back({next, p});
        }
    }
    return codes;
}

TEST(DecodingTree, AllByteValuesFitIn255NodesAndEveryCodeDecodes) {
    std::array<uint64_t, 256> freq{};
    for (int s = 0; s < 256; ++s) freq[static_cast<size_t>(s)] = 1 + static_cast<uint64_t>((s * 37) % 101) * (s % 7 + 1);
    DecodingTree tree = build_decoding_tree(freq);
    ASSERT_EQ(tree.nodes.size(), static_cast<size_t>(max_tree_nodes));
    auto codes = codes_of(tree.nodes);
    ASSERT_EQ(codes.size(), 256u);
    for (auto& [code, value] : codes) EXPECT_EQ(tree.codes[value], code) << "value " << int(value);
    // Every next field names an existing node.
    for (const HuffNode& n : tree.nodes) {
        EXPECT_LE(n.next0, tree.nodes.size());
        EXPECT_LE(n.next1, tree.nodes.size());
    }
    // More frequent values never get longer codes.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (freq[static_cast<size_t>(a)] > freq[static_cast<size_t>(b)]) {
                ASSERT_LE(tree.codes[static_cast<size_t>(a)].size(), tree.codes[static_cast<size_t>(b)].size());
            }
}

TEST(DecodingTree, ProgramsComeBackThroughTheBits) {
    Bytes program{0, 10, 20, 3, 1, 2, 3, 4, 5, 6, 254, 0, 0, 0, 255, 255, 255, 254, 255};
    std::array<uint64_t, 256> freq{};
    for (uint8_t b : program) ++freq[b];
    DecodingTree tree = build_decoding_tree(freq);
    Bytes bits = encode_bits(program, tree);
    EXPECT_EQ(decode_bits(bits, tree.nodes, program.size()), program);
    // The same input makes the same tree.
    DecodingTree again = build_decoding_tree(freq);
    EXPECT_EQ(encode_bits(program, again), bits);
}

TEST(DecodingTree, ASingleValueIsOneBitPerCode) {
    std::array<uint64_t, 256> freq{};
    freq[255] = 9;
    DecodingTree tree = build_decoding_tree(freq);
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].next0, 0);
    EXPECT_EQ(tree.nodes[0].next1, 0);
    EXPECT_EQ(tree.nodes[0].value0, 255);
    EXPECT_EQ(encode_bits(Bytes(9, 255), tree), (Bytes{0x00, 0x00}));
    EXPECT_THROW(build_decoding_tree(std::array<uint64_t, 256>{}), std::runtime_error);
}

TEST(Scrambler, InvertsTheDescramblerAtEveryKeyPosition) {
    // Glyph 40 starts at key17[6] and key19[2]; its first byte p is stored
    // as b with ((k17 ^ k19 ^ (b - 2)) + 6) mod 256 == p.
    Bytes program(400);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int glyph : {0, 40, 322, 323, 3759}) {
        Bytes stored = scramble(program, glyph);
        EXPECT_EQ(descramble(stored, glyph), program) << "glyph " << glyph;
    }
    Bytes stored = scramble(program, 40);
    int b = stored[0];
    EXPECT_EQ(((qv::key17[6] ^ qv::key19[2] ^ (b - 2)) + 6) & 0xFF, program[0]);
    EXPECT_NE(scramble(program, 40), scramble(program, 41));
}

// A few glyphs with all kinds of commands.
std::vector<Bytes> sample_programs() {
    Outline square{{{20, 20}, {{SegmentKind::line, {}, {}, {230, 20}},
                               {SegmentKind::line, {}, {}, {230, 230}},
                               {SegmentKind::line, {}, {}, {20, 230}},
                               {SegmentKind::line, {}, {}, {20, 20}}}},
                   {{80, 80}, {{SegmentKind::line, {}, {}, {80, 170}},
                               {SegmentKind::line, {}, {}, {170, 170}},
                               {SegmentKind::line, {}, {}, {170, 80}},
                               {SegmentKind::line, {}, {}, {80, 80}}}}};
    Outline disc{{{128, 30}, {{SegmentKind::quadratic, {226, 30}, {}, {226, 128}},
                              {SegmentKind::quadratic, {226, 226}, {}, {128, 226}},
                              {SegmentKind::quadratic, {30, 226}, {}, {30, 128}},
                              {SegmentKind::quadratic, {30, 30}, {}, {128, 30}}}}};
    // A corner shape in the top left quadrant only.
    Outline corner{{{10, 10}, {{SegmentKind::line, {}, {}, {100, 10}},
                               {SegmentKind::line, {}, {}, {100, 30}},
                               {SegmentKind::line, {}, {}, {30, 30}},
                               {SegmentKind::line, {}, {}, {30, 100}},
                               {SegmentKind::line, {}, {}, {10, 100}},
                               {SegmentKind::line, {}, {}, {10, 10}}}}};
    return {encode_glyph(square), empty_glyph(), encode_glyph(disc), encode_glyph(corner)};
}

TEST(FontFile, HeaderAndLayoutOfTheThreeTypes) {
    auto programs = sample_programs();
    for (FileType type : {FileType::indexed, FileType::records, FileType::coded}) {
        Bytes file = assemble_font(type, 1410, 256, 256, programs);
        ASSERT_GE(file.size(), header_size);
        EXPECT_EQ(file[0], 0xFD);
        EXPECT_EQ(file[1], 0xFD);
        EXPECT_EQ(file[2], static_cast<uint8_t>(type));
        EXPECT_EQ(file[3], 0);
        EXPECT_EQ(get_le16(file, 4), 1410);
        EXPECT_EQ(get_le16(file, 6), 1413);
        EXPECT_EQ(get_le16(file, 8), 256);
        EXPECT_EQ(get_le16(file, 10), 256);
        FontFile f = parse_font_file(file);
        for (size_t g = 0; g < programs.size(); ++g) {
            size_t used = 0;
            parse_program(f.program_bytes(static_cast<int>(g)), 256, 256, &used);
            Bytes got = f.program_bytes(static_cast<int>(g));
            got.resize(used);
            EXPECT_EQ(got, programs[g]) << "type " << int(type) << " glyph " << g;
        }
        if (type == FileType::records) {
            size_t longest = 0;
            for (const Bytes& p : programs) longest = std::max(longest, p.size());
            EXPECT_EQ(get_le16(file, 12), longest);
            EXPECT_EQ(file.size(), record_data_start + programs.size() * longest);
        } else {
            // The first glyph starts right after the index (and the tree).
            size_t after_index = header_size + 4 * (programs.size() + 1);
            if (type == FileType::coded) after_index += tree_block_size + node_size * f.nodes.size();
            EXPECT_EQ(f.offsets.front(), after_index);
            EXPECT_EQ(f.offsets.back(), file.size());
        }
    }
}

TEST(FontFile, RefusesWhatTheDriverCannotHold) {
    EXPECT_THROW(assemble_font(FileType::indexed, 0, 256, 256, std::vector<Bytes>(3761, empty_glyph())),
                 std::runtime_error);
    EXPECT_NO_THROW(assemble_font(FileType::indexed, 0, 256, 256, std::vector<Bytes>(3760, empty_glyph())));
    EXPECT_THROW(assemble_font(FileType::records, 0, 256, 256, {Bytes(70000, 1)}), std::runtime_error);
    EXPECT_THROW(assemble_font(FileType::indexed, 0, 256, 256, {}), std::runtime_error);
}

// Every type, read by the font driver, gives the same bitmaps; the corner
// glyph lands in the top left, where its grid coordinates put it (row 0 is
// font y 0).
TEST(FontFile, TheDriverRendersEveryTypeAlike) {
    qvtest::TempDir dir;
    auto programs = sample_programs();
    std::vector<std::vector<Bitmap>> rendered;
    for (FileType type : {FileType::indexed, FileType::records, FileType::coded}) {
        std::string path = dir.file("t" + std::to_string(int(type)) + ".qvz");
        Bytes file = assemble_font(type, 0, 256, 256, programs);
        qvtest::write_file(path, file);
        DriverFont font;
        ASSERT_NO_THROW(font.open(path));
        std::vector<Bitmap> maps;
        for (size_t g = 0; g < programs.size(); ++g) maps.push_back(font.render(static_cast<int>(g), 64, 64));
        rendered.push_back(maps);
    }
    for (size_t t = 1; t < rendered.size(); ++t)
        for (size_t g = 0; g < programs.size(); ++g)
            EXPECT_EQ(rendered[t][g].bits, rendered[0][g].bits) << "type " << t + 1 << " glyph " << g;
    const auto& maps = rendered[0];
    EXPECT_EQ(maps[1].ink(), 0);  // the empty glyph
    InkBox corner = ink_box(maps[3]);
    EXPECT_EQ(corner.x0, 10 * 64 / 256);
    EXPECT_EQ(corner.y0, 10 * 64 / 256);
    EXPECT_EQ(corner.x1, 100 * 64 / 256 + 1);
    EXPECT_EQ(corner.y1, 100 * 64 / 256 + 1);
    EXPECT_TRUE(maps[3].get(3, 20));    // the vertical bar, top left
    EXPECT_FALSE(maps[3].get(20, 20));  // nothing inside the corner
    // The square ring has its hole.
    EXPECT_TRUE(maps[0].get(10, 32));
    EXPECT_FALSE(maps[0].get(32, 32));
    // The disc is filled and round: full across the middle, empty in the
    // corners of its box.
    EXPECT_TRUE(maps[2].get(32, 32));
    EXPECT_FALSE(maps[2].get(9, 9));
}

}  // namespace
}  // namespace qvzfont

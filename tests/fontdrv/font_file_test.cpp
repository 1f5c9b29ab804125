// Opening outline font files, and the glyph byte stream over them: the
// descrambler of types 1 and 2, the tree decoder of type 3, the glyph
// length, and broken files of every kind.

#include <filesystem>

#include <gtest/gtest.h>

#include "fontdrv_fixture.h"

namespace qvtest {
namespace {

// A valid font of each type with three glyphs.
Bytes small_font(int type) {
    FontLayout layout;
    layout.type = type;
    layout.glyphs = {OutlineProgram(256, 256, 1).contour({{1, 1}, {9, 1}, {5, 7}}).end(),
                   OutlineProgram(256, 256, 1).contour({{2, 2}}).end(), Bytes{255}};
    return build_font(layout);
}

TEST_F(FontDrvTest, OpensEveryType) {
    for (int type : {1, 2, 3}) {
        ASSERT_EQ(open_bytes(small_font(type)), 0) << type;
        EXPECT_EQ(qv::font_state.type, type);
        EXPECT_EQ(qv::font_state.glyph_count, 3);
        EXPECT_EQ(qv::font_state.x_unit, 256);
        EXPECT_EQ(render(0, 256, 256), 0) << type;
        EXPECT_EQ(rendered()[1].substr(0, 12), ".#########..") << type;
        EXPECT_EQ(render(1, 16, 16), 0);
        EXPECT_EQ(render(2, 16, 16), 0);
        EXPECT_EQ(qv::fontdrv_close(), 0);
        EXPECT_EQ(render(0, 16, 16), 8);
    }
    EXPECT_EQ(qv::fontdrv_close(), 0);  // nothing open
}

struct HeaderCase {
    const char* what;
    size_t offset;
    uint8_t value;
    int32_t result;
};

TEST_F(FontDrvTest, HeaderFields) {
    // glyphs 0..2, units 256 x 256.
    const HeaderCase cases[] = {
        {"first magic", 0, 0xFC, 4}, {"second magic", 1, 0x00, 4}, {"type 0", 2, 0, 4},
        {"type 4", 2, 4, 4},         {"zero byte", 3, 1, 4},        {"last below first", 6, 0xFF, 4},
        {"x unit 0", 9, 0, 4},       {"y unit 0", 11, 0, 4},
    };
    for (const HeaderCase& c : cases) {
        Bytes font = small_font(1);
        if (c.offset == 6) {
            font[4] = 5;  // first glyph 5, last glyph 2
            font[6] = 2;
        } else if (c.offset == 9 || c.offset == 11) {
            font[c.offset - 1] = 0;  // 256 is 00 01: clear both bytes
            font[c.offset] = c.value;
        } else {
            font[c.offset] = c.value;
        }
        EXPECT_EQ(open_bytes(font), c.result) << c.what;
        EXPECT_FALSE(qv::font_state.stream.is_open()) << c.what;
        EXPECT_EQ(qv::fontdrv_close(), 0) << c.what;
        EXPECT_EQ(render(0, 8, 8), 8) << c.what;
    }
    // The glyph numbers serve only for the count: 7..7 is one glyph.
    Bytes one = small_font(1);
    one[4] = 7;
    one[6] = 7;
    EXPECT_EQ(open_bytes(one), 0);
    EXPECT_EQ(qv::font_state.glyph_count, 1);
}

TEST_F(FontDrvTest, ShortFiles) {
    EXPECT_EQ(qv::fontdrv_open(dir_.file("missing.qvz"), 65520, offsets_.get()), 1);
    EXPECT_EQ(qv::fontdrv_open(dir_.str(), 65520, offsets_.get()), 1);  // a directory

    struct Case {
        int type;
        size_t keep;
        int32_t result;
    };
    // Type 1: header 12, offsets 16.  Type 2: header 12 + length 2.
    // Type 3: header, offsets, block 4, nodes.
    Bytes t3 = small_font(3);
    size_t nodes_end = 12 + 16 + 4 + 4 * t3[12 + 16];
    const Case cases[] = {
        {1, 0, 1},  {1, 11, 1}, {1, 12, 1},  {1, 27, 1}, {1, 28, 0},
        {2, 13, 1}, {2, 14, 0}, {3, 28, 1},  {3, 31, 1}, {3, 32, 1},
        {3, nodes_end - 1, 1},  {3, nodes_end, 0},
    };
    for (const Case& c : cases) {
        Bytes font = small_font(c.type);
        font.resize(c.keep);
        EXPECT_EQ(open_bytes(font), c.result) << "type " << c.type << " cut to " << c.keep;
        EXPECT_EQ(qv::font_state.open, c.result == 0);
        EXPECT_EQ(qv::fontdrv_close(), 0);
    }
}

TEST_F(FontDrvTest, GlyphCountLimitedByTheOffsetArray) {
    // The offset array has room for 3761 offsets: 3760 glyphs open, 3761
    // are refused before any offset is stored.
    for (int type : {1, 2, 3}) {
        for (int count : {3760, 3761, 65536}) {
            FontLayout layout;
            layout.type = type;
            layout.glyphs.assign(count == 65536 ? 1 : count, Bytes{255});
            layout.last_glyph = static_cast<uint16_t>(count - 1);
            offsets_ = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
            EXPECT_EQ(open_layout(layout), count <= 3760 ? 0 : 4) << type << " " << count;
            qv::fontdrv_close();
        }
    }
}

// A type-3 font whose glyph bytes are given as stored in the file.
FontLayout coded_font(std::vector<TreeNode> nodes, std::vector<Bytes> files) {
    FontLayout layout;
    layout.type = 3;
    layout.tree = tree_from_nodes(std::move(nodes));
    layout.glyphs = std::move(files);
    layout.stored_as_given = true;
    return layout;
}

TEST_F(FontDrvTest, NodeCountZero) {
    // With no tree every bit ends a code with value 0: one byte gives
    // eight zeros.  The second glyph keeps the file going after the first.
    ASSERT_EQ(open_layout(coded_font({}, {Bytes{0xFF}, Bytes{0x00}})), 0);
    EXPECT_EQ(program_bytes(0, 20), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, -256}));
    // Rendered, that is a run of absolute points (0, 0) until the glyph's
    // bytes run out.
    EXPECT_EQ(render(0, 8, 8), 256);
}

TEST_F(FontDrvTest, DescramblerPositions) {
    ASSERT_EQ(open_bytes(small_font(1)), 0);
    qv::reset_glyph_decoding(40);
    EXPECT_EQ(qv::glyph_stream.pos17, 6);
    EXPECT_EQ(qv::glyph_stream.pos19, 2);
    qv::reset_glyph_decoding(0);
    EXPECT_EQ(qv::glyph_stream.pos17, 0);
    EXPECT_EQ(qv::glyph_stream.pos19, 0);
    qv::reset_glyph_decoding(323 + 40);
    EXPECT_EQ(qv::glyph_stream.pos17, 6);
    EXPECT_EQ(qv::glyph_stream.pos19, 2);
}

TEST_F(FontDrvTest, DescramblesKnownBytes) {
    // Glyph 0's first byte uses key17[0] ^ key19[0] = 0x3A ^ 0x6B = 0x51;
    // its second uses key17[16] ^ key19[1] = 0xAD ^ 0x12 = 0xBF with
    // positions 16 and 1: ((0xBF ^ (0 - 1)) + 16) & 0xFF = 0x50.
    Bytes font = {0xFD, 0xFD, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 20, 0, 0, 0, 23, 0, 0, 0, 0x51, 0x00, 0x99};
    ASSERT_EQ(open_bytes(font), 0);
    // The third: ((0x08 ^ 0xE4 ^ (0x99 - 2)) + 15) & 0xFF = 0x8A.  The file
    // ends after it, so the fourth fetch gives 1.
    EXPECT_EQ(program_bytes(0, 5), (std::vector<int>{0x00, 0x50, 0x8A, -1}));
}

TEST_F(FontDrvTest, DescramblerRoundTrip) {
    // Programs longer than the 323-byte cycle of the two positions, in
    // glyphs whose start positions all differ.
    for (int type : {1, 2}) {
        FontLayout layout;
        layout.type = type;
        for (int g = 0; g < 41; ++g) {
            Bytes p;
            for (int i = 0; i < 700; ++i) p.push_back(static_cast<uint8_t>(i * 7 + g * 13));
            layout.glyphs.push_back(p);
        }
        ASSERT_EQ(open_layout(layout), 0);
        for (int g : {0, 1, 17, 19, 40}) {
            std::vector<int> got = program_bytes(g, 700);
            std::vector<int> want(layout.glyphs[g].begin(), layout.glyphs[g].end());
            EXPECT_EQ(got, want) << "type " << type << " glyph " << g;
        }
        qv::fontdrv_close();
    }
}

TEST_F(FontDrvTest, GlyphLength) {
    // Glyph 0 has length 0; glyph 1 is two bytes followed by more file.
    Bytes font = {0xFD, 0xFD, 1, 0, 0, 0, 2, 0, 0, 1, 0, 1,
                  28, 0, 0, 0, 28, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0};
    font.resize(50, 0x55);
    ASSERT_EQ(open_bytes(font), 0);
    EXPECT_EQ(program_bytes(0, 4), std::vector<int>{-256});
    EXPECT_EQ(program_bytes(1, 4).size(), 3u);
    EXPECT_EQ(program_bytes(1, 4).back(), -256);
    EXPECT_EQ(render(0, 8, 8), 256);
    // Glyph 2 ends at offset 40 but the file goes on to 50: 256, not 1.
    EXPECT_EQ(program_bytes(2, 20).size(), 11u);
    EXPECT_EQ(program_bytes(2, 20).back(), -256);
}

TEST_F(FontDrvTest, OffsetsOutOfOrderOrBeyondTheFile) {
    Bytes font = small_font(1);
    // Offsets 0..3 at 12, 16, 20, 24.
    auto set_offset = [&](int i, uint32_t v) {
        for (int b = 0; b < 4; ++b) font[12 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    };
    Bytes good = font;
    // Glyph 0 ends before it starts: its first fetch finds no budget.
    set_offset(1, 20);
    ASSERT_EQ(open_bytes(font), 0);
    EXPECT_EQ(render(0, 16, 16), 256);
    qv::fontdrv_close();
    // The last glyph's end lies beyond the file: the file ends first.
    font = good;
    set_offset(3, 100000);
    Bytes cut = font;
    cut.pop_back();  // drop glyph 2's end-of-glyph byte
    ASSERT_EQ(open_bytes(cut), 0);
    EXPECT_EQ(render(2, 16, 16), 1);
    qv::fontdrv_close();
    // A glyph that starts beyond the file, or beyond what a seek can reach.
    for (uint32_t start : {5000u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        font = good;
        set_offset(1, start);
        set_offset(2, 0xFFFFFFFFu);
        ASSERT_EQ(open_bytes(font), 0);
        EXPECT_EQ(render(1, 16, 16), 1) << start;
        qv::fontdrv_close();
    }
    // A length whose 32-bit difference is the most negative value.
    font = good;
    uint32_t start1 = font[16] | (font[17] << 8);
    set_offset(2, start1 + 0x80000000u);
    ASSERT_EQ(open_bytes(font), 0);
    EXPECT_EQ(render(1, 16, 16), 256);
}

TEST_F(FontDrvTest, Type2Records) {
    FontLayout layout;
    layout.type = 2;
    layout.glyphs = {Bytes{0, 1, 1, 254, 255}, Bytes{0, 3, 3, 254, 255}};
    layout.record_length = 8;
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(qv::font_state.record_length, 8);
    EXPECT_EQ(render(1, 256, 256), 0);
    EXPECT_EQ(rendered()[3][3], '#');
    EXPECT_EQ(program_bytes(1, 9), (std::vector<int>{0, 3, 3, 254, 255, 0, 0, 0, -1}))
        << "the last record ends with the file";
    layout.record_length = 0;
    Bytes font = build_font(layout);
    font.push_back(0);
    ASSERT_EQ(open_bytes(font), 0);
    EXPECT_EQ(render(0, 8, 8), 256);
}

TEST_F(FontDrvTest, TreeDecoding) {
    struct Case {
        const char* what;
        std::vector<TreeNode> nodes;
        Bytes file;
        std::vector<int> bytes;
    };
    // A chain: value j is j - 1 zero bits and a one (j = 1..6); 99 is six
    // zero bits.
    std::vector<TreeNode> chain;
    for (int j = 1; j <= 6; ++j)
        chain.push_back(TreeNode{static_cast<uint8_t>(j == 6 ? 99 : 0), static_cast<uint8_t>(j),
                                 static_cast<uint8_t>(j == 6 ? 0 : j + 1), 0});
    const Case cases[] = {
        {"every bit a code", {{0x11, 0x22, 0, 0}}, {0xA5}, {0x22, 0x11, 0x22, 0x11, 0x11, 0x22, 0x11, 0x22, -256}},
        // 001 | 000001 | 1 | 000000: the second code takes the 5 bits left
        // in the first byte and one more from the second.
        {"codes across bytes", chain, {0x20, 0xC0}, {3, 6, 1, 99, -256}},
        // Node 5 lies beyond the one loaded node: it reads as zeros.
        {"next beyond the node count", {{0, 7, 5, 0}}, {0x2C}, {0, 7, 0, 7, 0, -256}},
        // The root leads back to itself: no code ever ends.
        {"tree with a loop", {{0, 0, 1, 1}}, {0xFF, 0x00, 0x12}, {-256}},
        {"two-node loop", {{0, 0, 2, 2}, {0, 0, 1, 1}}, {0xFF, 0x00, 0x12}, {-256}},
    };
    for (const Case& c : cases) {
        // Glyph 1 keeps the file going, so running over glyph 0 gives 256.
        ASSERT_EQ(open_layout(coded_font(c.nodes, {c.file, Bytes{0}})), 0) << c.what;
        EXPECT_EQ(program_bytes(0, 40), c.bytes) << c.what;
        qv::fontdrv_close();
    }
    // A loop in the tree ends the render too, with 256.
    ASSERT_EQ(open_layout(coded_font({{0, 0, 1, 1}}, {Bytes(300, 0xA7), Bytes{0}})), 0);
    EXPECT_EQ(render(0, 16, 16), 256);
}

TEST_F(FontDrvTest, TreeOfAnEarlierFontIsNotKept) {
    FontLayout layout;
    layout.type = 3;
    layout.glyphs = {Bytes{0, 5, 5, 254, 255}};
    ASSERT_EQ(open_layout(layout), 0);
    ASSERT_EQ(render(0, 256, 256), 0);
    qv::fontdrv_close();
    ASSERT_EQ(open_layout(coded_font({}, {Bytes{0x5A}, Bytes{0}})), 0);
    EXPECT_EQ(program_bytes(0, 9), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, -256}));
}

TEST_F(FontDrvTest, Type3RoundTrip) {
    // Huffman codes of every length over programs with many byte values.
    FontLayout layout;
    layout.type = 3;
    for (int g = 0; g < 5; ++g) {
        Bytes p;
        for (int i = 0; i < 400; ++i) p.push_back(static_cast<uint8_t>((i * i + g) % (g == 4 ? 256 : 23 + g)));
        layout.glyphs.push_back(p);
    }
    layout.glyphs.push_back(Bytes(3, 0));
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(qv::font_state.nodes[255].next0 | qv::font_state.nodes[255].next1, 0);
    for (int g = 0; g < 5; ++g) {
        std::vector<int> got = program_bytes(g, 400);
        EXPECT_EQ(got, std::vector<int>(layout.glyphs[g].begin(), layout.glyphs[g].end())) << g;
    }
}

TEST_F(FontDrvTest, RenderLeavesTheFontOpen) {
    FontLayout layout;
    layout.glyphs = {Bytes{7}, OutlineProgram(256, 256, 1).contour({{1, 1}, {5, 1}, {5, 5}, {1, 5}}).end()};
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(render(0, 8, 8), 512);
    EXPECT_EQ(render(1, 256, 256), 0);
    EXPECT_EQ(rendered()[3].substr(0, 8), ".#####..");
}

TEST_F(FontDrvTest, LongPathsAreCut) {
    std::string path = dir_.str() + "/" + std::string(1100, 'a');
    EXPECT_EQ(qv::fontdrv_open(path, 65520, offsets_.get()), 1);
    EXPECT_EQ(qv::font_state.path.size(), 1023u);
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// The fuzz target's seeds are written by a separate script (its own
// scrambler and tree builder): every glyph must open and render cleanly.
TEST_F(FontDrvTest, SeedCorpusRenders) {
    std::filesystem::path corpus = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "fontdrv" / "corpus";
    int fonts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".font") continue;
        ++fonts;
        ASSERT_EQ(qv::fontdrv_open(entry.path().string(), crossing_bytes_, offsets_.get()), 0) << entry.path();
        for (int32_t g = 0; g < qv::font_state.glyph_count; ++g)
            EXPECT_EQ(render(g, 64, 64), 0) << entry.path() << " glyph " << g;
        qv::fontdrv_close();
    }
    EXPECT_GE(fonts, 3);
}

}  // namespace
}  // namespace qvtest

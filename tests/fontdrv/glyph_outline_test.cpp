// Glyph programs read as outlines, straight into contours or first as
// programs (their bytes kept) that become contours later, on any thread:
// both ways give the same contours, the same result codes and the same
// current point from glyph to glyph, for every file type.
#include <string>
#include <thread>
#include <vector>

#include "fontdrv_fixture.h"
#include "glyph_outline.h"

namespace qvtest {
namespace {

// A contour as text: "start; l to; c c1 c2 to; ...".
std::string contour_text(const qv::OutlineContour& c) {
    std::string text = point_text(c.start.x, c.start.y);
    for (const qv::OutlineSegment& s : c.segments) {
        text += s.curve ? "; c " + point_text(s.c1.x, s.c1.y) + " " + point_text(s.c2.x, s.c2.y) + " " : "; l ";
        text += point_text(s.to.x, s.to.y);
    }
    return text;
}

struct Read {
    int32_t result = 0;
    std::vector<std::string> contours;
    bool operator==(const Read&) const = default;
};

Read read_of(int32_t result, const qv::GlyphOutline& o) {
    Read r{result, {}};
    for (const qv::OutlineContour& c : o.contours) r.contours.push_back(contour_text(c));
    return r;
}

void PrintTo(const Read& r, std::ostream* os) {
    *os << "result " << r.result;
    for (const std::string& c : r.contours) *os << " [" << c << "]";
}

// Glyph programs, each with what it is.  Several start with a relative
// point, so that the point carried over from the glyph before (a failed
// one too) shows.
const std::vector<Bytes> programs = {
    // a box, then a curve back to its start
    {0, 10, 20, 1, 30, 0, 1, 0, 40, 3, 250, 5, 246, 5, 226, 226, 254, 255},
    // two contours: a run, and a contour begun with a curve
    {0, 100, 100, 2, 20, 0, 0, 20, 236, 0, 0, 0, 254, 3, 5, 5, 10, 0, 5, 251, 254, 255},
    // starts where the glyph before ended
    {1, 4, 4, 1, 10, 0, 1, 0, 10, 254, 255},
    // an unknown command after a point
    {0, 1, 1, 1, 2, 2, 77, 255},
    // starts where the failure left the point
    {1, 3, 3, 1, 0, 9, 1, 9, 0, 254, 255},
    // ends inside a contour
    {0, 5, 5, 1, 1, 1, 255},
    // nothing
    {255},
    // cut inside a curve: the next glyph's bytes are not its own
    {0, 0, 0, 3, 1, 2, 3},
    // contours of one point, and one after them; wraps past the unit
    {0, 7, 7, 254, 1, 200, 200, 254, 0, 1, 1, 1, 250, 250, 1, 0, 100, 254, 255},
    // the last glyph, cut off by the end of the file
    {1, 1, 1, 1, 2},
};

class GlyphOutlineTest : public FontDrvTest {
protected:
    std::vector<Read> straight() {
        std::vector<Read> reads;
        qv::reset_glyph_outline();
        qv::GlyphOutline outline;
        for (int32_t g = -1; g <= static_cast<int32_t>(programs.size()); ++g) {
            const int32_t r = qv::fontdrv_outline(g, outline);
            reads.push_back(read_of(r, outline));
        }
        return reads;
    }
    // The programs first, their contours then on `thread` or here.
    std::vector<Read> through_programs(bool on_a_thread) {
        qv::reset_glyph_outline();
        std::vector<qv::GlyphProgram> kept;
        std::vector<int32_t> results;
        for (int32_t g = -1; g <= static_cast<int32_t>(programs.size()); ++g) {
            kept.emplace_back();
            results.push_back(qv::fontdrv_program(g, kept.back()));
        }
        std::vector<Read> reads;
        const auto outlines = [&] {
            qv::GlyphOutline outline;
            for (size_t k = 0; k < kept.size(); ++k) {
                outline.contours.clear();
                if (results[k] == 0) qv::program_outline(kept[k], outline);
                reads.push_back(read_of(results[k], outline));
            }
        };
        if (on_a_thread)
            std::thread(outlines).join();
        else
            outlines();
        return reads;
    }
};

TEST_F(GlyphOutlineTest, ProgramsGiveTheContoursOfAStraightReadingForEveryType) {
    const std::vector<Read> expected = {
        {qv::fontdrv_result::bad_glyph, {}},
        {0, {"(10,20); l (40,20); l (40,60); c (34,65) (24,70) (250,40)"}},
        {0, {"(100,100); l (120,100); l (120,120); l (100,120)", "(100,120); c (105,125) (115,125) (120,120)"}},
        {0, {"(124,124); l (134,124); l (134,134)"}},
        {qv::fontdrv_result::bad_outline, {}},
        {0, {"(6,6); l (6,15); l (15,15)"}},
        {qv::fontdrv_result::bad_outline, {}},
        {0, {}},
        {qv::fontdrv_result::glyph_overrun, {}},
        {0, {"(7,7)", "(207,207)", "(1,1); l (251,251); l (251,95)"}},
        {qv::fontdrv_result::io, {}},
        {qv::fontdrv_result::bad_glyph, {}},
    };
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        FontLayout layout;
        layout.type = type;
        layout.glyphs = programs;
        Bytes file = build_font(layout);
        // Type 2 pads the shorter programs to its record length, so a cut
        // program reads on into the padding: other results, but the same
        // both ways.
        ASSERT_EQ(open_bytes(file), 0);
        std::vector<Read> reads = straight();
        if (type != 2) {
            EXPECT_EQ(reads, expected);
        }
        EXPECT_EQ(through_programs(false), reads);
        EXPECT_EQ(through_programs(true), reads);
        qv::fontdrv_close();
    }
    // Without an open font.
    qv::GlyphProgram program;
    EXPECT_EQ(qv::fontdrv_program(0, program), qv::fontdrv_result::no_font);
}

// A program cut short (as a failed reading leaves it) draws nothing.
TEST_F(GlyphOutlineTest, AProgramCutShortDrawsNothing) {
    qv::GlyphProgram program;
    program.x_unit = program.y_unit = 256;
    program.bytes = {0, 1, 1, 1, 5, 5, 1, 0, 5};
    qv::GlyphOutline outline;
    qv::program_outline(program, outline);
    EXPECT_TRUE(outline.contours.empty());
    program.bytes.push_back(254);
    qv::program_outline(program, outline);
    EXPECT_EQ(read_of(0, outline).contours, std::vector<std::string>{"(1,1); l (6,6); l (6,11)"});
}

// A broken offset table may give a glyph a length far beyond the file: its
// program is read up to the file's end, with the room it needs.
TEST_F(GlyphOutlineTest, AGlyphLongerThanItsFileEndsWithTheFile) {
    FontLayout layout;
    layout.glyphs = {{0, 1, 1, 254, 255}, {0, 2, 2, 2, 1, 1}};
    Bytes file = build_font(layout);
    for (size_t i = 0; i < 4; ++i) file[font_offsets_start + 8 + i] = i < 3 ? 0xFF : 0x7F;
    ASSERT_EQ(open_bytes(file), 0);
    qv::GlyphProgram program;
    EXPECT_EQ(qv::fontdrv_program(1, program), qv::fontdrv_result::io);
    EXPECT_LE(program.bytes.capacity(), size_t{1} << 16);
}

}  // namespace
}  // namespace qvtest

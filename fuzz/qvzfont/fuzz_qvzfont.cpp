// libFuzzer target: the bytes are a TrueType or OpenType font (seeds from
// make_corpus.py).  The compiler opens its first face, surveys its hanzi
// as a build does before writing anything, and compiles the programs of
// the first characters the font has, plainly and fitted to a small pixel
// grid.  Every failure must be an exception with a message; nothing may
// crash, hang or leak.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "build.h"
#include "console.h"
#include "input_file.h"
#include "pool.h"
#include "source_font.h"
#include "survey.h"

namespace {

const char* const input = "qvzfont.ttf";

// The first characters the font has: a few symbols and hanzi.
std::vector<int> sample(const qvzfont::SourceFont& font) {
    std::vector<int> indices;
    for (int index = 0; index <= qvzfont::last_char_index && indices.size() < 12; ++index)
        if (auto ch = font.reading_of(index); ch && font.has_glyph(*ch)) indices.push_back(index);
    return indices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qvfuzz::write_input(input, data, size)) return 0;
    const std::string& font_path = qvfuzz::input_path(input);
    qvzfont::WorkerPool::shared().set_threads(1);
    qv::console::Capture quiet;
    try {
        qvzfont::SourceFont font;
        font.open(font_path, 0);
        const qvzfont::HanziSurvey survey = qvzfont::survey_hanzi(font);
        try {
            qvzfont::check_survey(survey, font.units_per_em(), font_path, false);
        } catch (const std::exception&) {
            // A build stops here; the programs are compiled all the same.
        }
        const qvzfont::Placement placement = qvzfont::choose_placement(font.units_per_em(), survey.extents, {});
        const std::vector<int> indices = sample(font);
        qvzfont::Shaping plain;
        qvzfont::compile_glyphs(font, placement, plain, indices, nullptr, nullptr);
        qvzfont::Shaping fitted;
        fitted.pixels = 12;
        fitted.baseline_row = 10;
        qvzfont::compile_glyphs(font, placement, fitted, indices, nullptr, nullptr);
    } catch (const std::exception&) {
    }
    return 0;
}

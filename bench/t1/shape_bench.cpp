// The shaping of Type 1 glyphs, step by step, over the first 500 glyphs of
// a compiled outline font (QV_BENCH_QVZ, from qvzfont build; bench/pk/run.sh
// leaves one in BUILD/bench-pk/fonts): the contours of their programs,
// their directions by nesting, their growth, their charstrings, and the
// font file of all of them.  The glyphs are placed as a 10-point character
// at 600 dpi.  Reports glyphs per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fontdrv.h"
#include "glyph_outline.h"
#include "state.h"
#include "type1.h"

namespace {

constexpr int32_t glyph_count = 500;

const std::vector<qv::GlyphProgram>& programs() {
    static std::vector<qv::GlyphProgram> read = [] {
        std::vector<qv::GlyphProgram> out;
        const char* qvz = std::getenv("QV_BENCH_QVZ");
        if (!qvz) return out;
        qv::allocate_work_buffer();
        static std::vector<uint32_t> offsets(qv::offset_index_capacity);
        if (qv::fontdrv_open(qvz, static_cast<int32_t>(qv::work_buffer_size), offsets.data()) != 0) return out;
        for (int32_t g = 0; g < glyph_count; ++g) {
            qv::GlyphProgram p;
            if (qv::fontdrv_program(g, p) != 0) break;
            out.push_back(std::move(p));
        }
        qv::fontdrv_close();
        return out;
    }();
    return read;
}

// A 10-point character at 600 dpi: 83 pixels, 1000 character units.
void place(qv::GlyphOutline& o) {
    const double sx = 1000.0 / o.x_unit, sy = -1000.0 / o.y_unit;
    std::vector<qv::OutlineContour>& contours = o.contours;
    const auto at = [&](qv::OutlinePoint& q) {
        q = {qv::t1::floor_int32(q.x * sx + 0.5), qv::t1::floor_int32(q.y * sy + 880.5)};
    };
    size_t kept = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].segments.empty()) continue;
        at(contours[i].start);
        for (qv::OutlineSegment& s : contours[i].segments) {
            if (s.curve) {
                at(s.c1);
                at(s.c2);
            }
            at(s.to);
        }
        if (kept != i) std::swap(contours[kept], contours[i]);
        ++kept;
    }
    contours.resize(kept);
}

constexpr double growth = 0.5 * 1000 / 83;

// Steps: 0 contours, 1 + placed and oriented, 2 + grown, 3 + charstring,
// 4 + the font of them all.
void BM_Shape(benchmark::State& state) {
    const std::vector<qv::GlyphProgram>& all = programs();
    if (all.empty()) {
        state.SkipWithError("QV_BENCH_QVZ names no compiled font");
        return;
    }
    const int64_t steps = state.range(0);
    qv::GlyphOutline outline;
    qv::t1::EncodedGlyph encoded;
    qv::t1::FontWriter font;
    std::vector<uint8_t> file;
    for (auto _ : state) {
        font.clear();
        for (const qv::GlyphProgram& p : all) {
            qv::program_outline(p, outline);
            if (steps >= 1) {
                place(outline);
                qv::t1::orient_by_nesting(outline.contours);
            }
            if (steps >= 2) qv::t1::embolden(outline.contours, growth, growth);
            if (steps >= 3) qv::t1::encode_glyph(1000, outline.contours, encoded);
            if (steps >= 4 && font.size() < 255) font.add(static_cast<int>(font.size()), "g", encoded);
        }
        if (steps >= 4) font.write("bench", file);
        benchmark::DoNotOptimize(outline.contours.data());
        benchmark::DoNotOptimize(encoded.charstring.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_Shape)->DenseRange(0, 4);

// The eexec cipher over 64 KiB, a font's worth.
void BM_Encrypt(benchmark::State& state) {
    std::vector<uint8_t> bytes(1 << 16, 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::t1::encrypt(bytes, qv::t1::eexec_key));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Encrypt);

}  // namespace

BENCHMARK_MAIN();

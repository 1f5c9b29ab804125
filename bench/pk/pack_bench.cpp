// The packer alone: pkbitimage over glyph bitmaps of 10-point characters
// at several resolutions.  The bitmaps are real renders when QV_BENCH_QVZ
// names a compiled outline font (qvzfont build), else stroke pictures of
// the same size made here.  Reports glyphs per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "fontdrv.h"
#include "pk.h"
#include "state.h"

namespace {

struct Glyph {
    int32_t width, height;
    std::vector<unsigned char> bits;
};

// Horizontal and vertical strokes and a sweep, like a hanzi.
Glyph stroke_picture(std::mt19937& rng, int32_t size) {
    Glyph g{size, size, std::vector<unsigned char>((static_cast<size_t>(size) + 7) / 8 * size, 0)};
    const size_t rb = (static_cast<size_t>(size) + 7) / 8;
    auto set = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < size && y < size) g.bits[y * rb + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    };
    std::uniform_int_distribution<int32_t> pos(size / 10, size - size / 10), len(size / 4, size * 3 / 4);
    const int32_t t = std::max(1, size / 14);
    for (int k = 0; k < 5; ++k) {
        int32_t x = pos(rng), y = pos(rng), l = len(rng);
        for (int32_t i = 0; i < l; ++i)
            for (int32_t j = 0; j < t; ++j) (k % 2 ? set(x + j, y - l / 2 + i) : set(x - l / 2 + i, y + j));
    }
    for (int32_t y = 0; y < size; ++y)
        for (int32_t j = 0; j < t; ++j) set(size / 5 + y * 3 / 5 + j, y);
    return g;
}

std::vector<Glyph> glyphs_of_size(int32_t size) {
    std::vector<Glyph> out;
    if (const char* qvz = std::getenv("QV_BENCH_QVZ")) {
        static std::vector<uint32_t> offsets(qv::offset_index_capacity);
        static std::vector<unsigned char> crossings(qv::work_buffer_size);
        if (qv::fontdrv_open(qvz, static_cast<int32_t>(crossings.size()), offsets.data()) == 0) {
            for (int32_t g = 0; g < 500; ++g) {
                Glyph gl{size, size, std::vector<unsigned char>((static_cast<size_t>(size) + 7) / 8 * size)};
                if (qv::fontdrv_render(gl.bits.data(), g, size, size, 6, crossings.data()) != 0) break;
                out.push_back(std::move(gl));
            }
            qv::fontdrv_close();
        }
    }
    std::mt19937 rng(1);
    while (out.size() < 500) out.push_back(stroke_picture(rng, size));
    return out;
}

void BM_Pack(benchmark::State& state) {
    qv::allocate_work_buffer();
    const std::vector<Glyph> glyphs = glyphs_of_size(static_cast<int32_t>(state.range(0)));
    int64_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Glyph& g = glyphs[i++ % glyphs.size()];
        bytes += qv::pkbitimage(g.bits.data(), g.width, g.height);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["raster_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
// 10 points at 300, 600 and 1200 dpi.
BENCHMARK(BM_Pack)->Arg(42)->Arg(83)->Arg(166);

}  // namespace

BENCHMARK_MAIN();

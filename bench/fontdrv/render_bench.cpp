// Glyph rates of the font driver and of FreeType on the same characters.
//
// At start the level-1 and level-2 hanzi of AR PL UMing are compiled into
// a temporary directory with qvzfont's default options, once as each file
// type.  BM_Fontdrv renders all 6763 hanzi per iteration through
// fontdrv_render (opening each of the two files once per iteration, as
// glyph production does per plane);
// BM_FreeType renders the same characters from the source font with
// FreeType's monochrome rasterizer, unhinted.  items_per_second is glyphs
// per second; BM_Compile times the compilation of the whole font.
//
//   qv_bench_fontdrv [--benchmark_filter=...] [source.ttc]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "build.h"
#include "raster.h"
#include "source_font.h"

namespace {

using namespace qvzfont;

std::string source_path = QV_UMING_FONT;

// The font compiled as each of the three file types.
struct Compiled {
    std::string dir;
    std::vector<char32_t> hanzi;  // in character index order
    Compiled() {
        char pattern[] = "/tmp/qvbench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary directory");
        dir = pattern;
        for (int type = 1; type <= 3; ++type) {
            BuildOptions options;
            options.output_dir = dir + "/type" + std::to_string(type);
            options.quiet = true;
            options.write_face_table = false;
            options.type = static_cast<FileType>(type);
            build_fonts({FaceSource{source_path, 0, "bench"}}, options);
        }
        for (int index = level1_first_index; index <= last_char_index; ++index)
            if (auto ch = gb2312_to_unicode(index)) hanzi.push_back(*ch);
    }
    std::string file(int type, int level) const {
        return dir + "/type" + std::to_string(type) + "/bench" + std::to_string(level) + ".qvz";
    }
    ~Compiled() { std::filesystem::remove_all(dir); }
};

const Compiled& compiled() {
    static Compiled c;
    return c;
}

void BM_Fontdrv(benchmark::State& state) {
    const Compiled& c = compiled();
    const int pixels = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    Bitmap bitmap(pixels, pixels);
    DriverFont font;
    long glyphs = 0;
    for (auto _ : state) {
        font.open(c.file(type, 1));
        for (int g = 0; g < level1_glyphs; ++g) {
            if (!gb2312_to_unicode(level1_first_index + g)) continue;
            if (font.render_into(bitmap, g) != 0) state.SkipWithError("render failed");
            ++glyphs;
        }
        font.open(c.file(type, 2));
        for (int g = 0; g < level2_glyphs; ++g) {
            if (font.render_into(bitmap, g) != 0) state.SkipWithError("render failed");
            ++glyphs;
        }
        benchmark::DoNotOptimize(bitmap.bits.data());
    }
    font.close();
    state.SetItemsProcessed(glyphs);
}

void BM_FreeType(benchmark::State& state) {
    const Compiled& c = compiled();
    FreeTypeGlyphs ft;
    ft.open(source_path, 0);
    ft.set_pixel_size(static_cast<int>(state.range(0)));
    long glyphs = 0;
    for (auto _ : state) {
        for (char32_t ch : c.hanzi) {
            if (!ft.render_only(ch)) state.SkipWithError("FreeType lacks a glyph");
            ++glyphs;
        }
    }
    state.SetItemsProcessed(glyphs);
}

void BM_Compile(benchmark::State& state) {
    SourceFont font;
    font.open(source_path, 0);
    long glyphs = 0;
    for (auto _ : state) {
        Placement p = placement_for(font, std::nullopt);
        for (auto [first, count] : {std::pair{0, symbol_glyphs}, std::pair{level1_first_index, level1_glyphs},
                                    std::pair{level2_first_index, level2_glyphs}}) {
            auto programs = compile_range(font, p, Shaping{}, first, count, nullptr, nullptr);
            benchmark::DoNotOptimize(programs.data());
            glyphs += count;
        }
    }
    state.SetItemsProcessed(glyphs);
}

BENCHMARK(BM_Fontdrv)->ArgsProduct({{83, 123}, {1, 2, 3}})->ArgNames({"px", "type"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->Arg(83)->Arg(123)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) source_path = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// FreeType's render-only rate for the 6763 GB 2312 hanzi: every glyph is
// loaded unhinted and rendered by the monochrome rasterizer at the size a
// 10-point character has at the given resolution, as often as asked.  The
// outline font is opened once; only the loop is timed.
//
//   qv_bench_freetype FONT[:INDEX] DPI [ROUNDS]
//
// Prints "glyphs N seconds S rate R" (R in glyphs per second of the best
// round) on standard output.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The Unicode values of the GB 2312 hanzi (rows 16 to 87) in code order.
std::vector<unsigned long> hanzi_code_points() {
    std::vector<unsigned long> out;
    iconv_t cd = iconv_open("UTF-32BE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    for (int row = 16; row <= 87; ++row) {
        for (int col = 1; col <= 94; ++col) {
            char in[2] = {static_cast<char>(row + 0xA0), static_cast<char>(col + 0xA0)};
            unsigned char u[4];
            char* ip = in;
            char* op = reinterpret_cast<char*>(u);
            size_t il = 2, ol = 4;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 0) continue;
            out.push_back((static_cast<unsigned long>(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3]);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qv_bench_freetype FONT[:INDEX] DPI [ROUNDS]\n");
        return 2;
    }
    std::string font = argv[1];
    long index = 0;
    if (size_t colon = font.rfind(':'); colon != std::string::npos) {
        index = std::atol(font.c_str() + colon + 1);
        font.resize(colon);
    }
    const unsigned dpi = static_cast<unsigned>(std::atoi(argv[2]));
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font.c_str(), index, &face)) {
        std::fprintf(stderr, "qv_bench_freetype: cannot open %s\n", font.c_str());
        return 1;
    }
    FT_Set_Char_Size(face, 10 * 64, 0, dpi, dpi);
    std::vector<unsigned long> codes = hanzi_code_points();
    std::vector<FT_UInt> glyphs;
    for (unsigned long c : codes) glyphs.push_back(FT_Get_Char_Index(face, c));

    double best = 1e30;
    unsigned long ink = 0;  // keeps the renders from being optimised away
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (FT_UInt g : glyphs) {
            if (FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO) ||
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO))
                continue;
            ink += face->glyph->bitmap.rows;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    std::printf("glyphs %zu seconds %.6f rate %.0f ink %lu\n", glyphs.size(), best,
                static_cast<double>(glyphs.size()) / best, ink);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}

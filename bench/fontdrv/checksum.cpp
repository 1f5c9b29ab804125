// Checksums of the font driver's and the packer's output, for changes that
// must not move a single bit.
//
// Every glyph of every font file named on the command line (or, with no
// names, AR PL UMing compiled here as each of the three file types) is
// rendered at several sizes, and each bitmap is packed with pkbitimage.
// One line per font file and size gives a 64-bit FNV-1a hash of the render
// results and bitmaps, and one of the packed rasters with their dyn_f and
// first colour.  Two builds agree when their listings are equal.  With no
// names, damaged copies of the compiled files (one byte in 300 after the
// first kilobyte changed at random) are checked as well, so that the
// failure results of broken glyph programs are compared too.
//
//   qv_bench_checksum [font.qvz ...]

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "build.h"
#include "fontdrv.h"
#include "pk.h"
#include "state.h"

namespace {

struct Hash {
    uint64_t h = 0xcbf29ce484222325u;
    void bytes(const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3u;
    }
    void value(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, 8);
    }
};

// Width, height and flags: the production sizes of 10-point characters at
// 300, 600 and 900 dpi with face scales 6000 to 15000, odd shapes, tiny
// bitmaps and the transposed axes.
struct Shape {
    int32_t width, height, flags;
};
constexpr Shape shapes[] = {
    {83, 83, 6}, {123, 123, 6}, {42, 42, 6}, {25, 25, 6}, {50, 50, 6}, {125, 125, 6},
    {200, 200, 6}, {83, 41, 6}, {17, 90, 6}, {1, 1, 6}, {3, 7, 6}, {83, 61, 7},
};

int check_file(const std::string& path) {
    static std::vector<uint32_t> offsets(qv::offset_index_capacity);
    int32_t r = qv::fontdrv_open(path, static_cast<int32_t>(qv::work_buffer_size), offsets.data());
    if (r != 0) {
        std::fprintf(stderr, "cannot open %s (%d)\n", path.c_str(), r);
        return 1;
    }
    // The glyph count is not public; render until the driver says 16.
    const std::string name = std::filesystem::path(path).filename().string();
    for (const Shape& s : shapes) {
        const int32_t row_pixels = (s.flags & 1) ? s.height : s.width;
        const int32_t rows = (s.flags & 1) ? s.width : s.height;
        std::vector<unsigned char> bitmap(static_cast<size_t>((row_pixels + 7) / 8) * static_cast<size_t>(rows));
        Hash render, pack;
        int32_t glyphs = 0, failures = 0;
        for (int32_t g = 0;; ++g) {
            r = qv::fontdrv_render(bitmap.data(), g, s.width, s.height, s.flags, qv::work_buffer.get());
            if (r == qv::fontdrv_result::bad_glyph) break;
            render.value(r);
            ++glyphs;
            if (r != 0) {
                ++failures;
                continue;
            }
            render.bytes(bitmap.data(), bitmap.size());
            int32_t n = qv::pkbitimage(bitmap.data(), row_pixels, rows);
            pack.value(n);
            pack.value(qv::pk_dyn_f());
            pack.value(qv::pk_black_first());
            pack.bytes(qv::work_buffer.get(), static_cast<size_t>(n));
        }
        std::printf("%-14s %3dx%-3d f%d glyphs %5d failed %4d render %016" PRIx64 " pack %016" PRIx64 "\n",
                    name.c_str(), s.width, s.height, s.flags, glyphs, failures, render.h, pack.h);
    }
    qv::fontdrv_close();
    return 0;
}

// A copy of `path` with about one byte in 300 past the first 1024 changed.
std::string damaged_copy(const std::string& path, unsigned seed) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(1024, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (size_t k = 0; k < bytes.size() / 300; ++k) bytes[pick(rng)] = static_cast<char>(value(rng));
    const std::string out = path.substr(0, path.size() - 4) + "-damaged.qvz";
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    qv::allocate_work_buffer();
    std::vector<std::string> files(argv + 1, argv + argc);
    std::string temp;
    try {
        if (files.empty()) {
            char pattern[] = "/tmp/qvchecksum-XXXXXX";
            if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary directory");
            temp = pattern;
            for (int type = 1; type <= 3; ++type) {
                qvzfont::BuildOptions options;
                options.output_dir = temp + "/type" + std::to_string(type);
                options.quiet = true;
                options.write_face_table = false;
                options.type = static_cast<qvzfont::FileType>(type);
                qvzfont::build_fonts({qvzfont::FaceSource{QV_UMING_FONT, 0, "umt" + std::to_string(type)}},
                                     options);
                for (const char* level : {"s", "1", "2"})
                    files.push_back(options.output_dir + "/umt" + std::to_string(type) + level + ".qvz");
            }
            for (int type = 1; type <= 3; ++type)
                files.push_back(damaged_copy(temp + "/type" + std::to_string(type) + "/umt" + std::to_string(type) +
                                                 "1.qvz",
                                             static_cast<unsigned>(type)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_bench_checksum: %s\n", e.what());
        return 1;
    }
    int status = 0;
    for (const std::string& f : files) status |= check_file(f);
    if (!temp.empty()) std::filesystem::remove_all(temp);
    return status;
}

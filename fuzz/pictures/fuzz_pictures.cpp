// libFuzzer target: the bytes are a BMF file and a PCX (or PNG) file.
//
// Input layout:
//   byte 0  bits 0-1 picture mode (bmf_mode 1, 2 or 3; 0 counts as 1),
//           bit 2 the BMF file exists, bit 3 the picture file exists,
//           bit 4 quiet
//   byte 1  the name variant (one of `variants`, modulo their number)
//   byte 2  the DVI unit (one of `units`)
//   byte 3  the length of the BMF file's bytes, which follow; the rest
//           is the picture file.
//
// convert_bmf_special runs in the writing pass with the output slot open
// on a scratch file.  What it writes must be exactly the group that the
// header bytes call for (push, right4, down4, the special, pop), computed
// here independently, or nothing; the warnings must be the expected ones;
// and neither picture file may change.
//
// The target works in a scratch directory of its own (the picture names
// are relative), so give libFuzzer absolute paths for its corpus and
// artifacts.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bmf.h"
#include "console.h"
#include "state.h"

namespace {

struct Variant {
    const char* text;      // the special's text after "BMF="
    const char* bmf_name;  // the file it names
    const char* stem;      // the picture name without its extension
};

const std::string long_text(300, 'A');
const std::string long_name(255, 'a');

const std::vector<Variant>& variants() {
    static const std::vector<Variant> v = {
        {"pic.bmf", "pic.bmf", "pic."},
        {" \t PIC.BMF", "pic.bmf", "pic."},
        {"Sub\\Pic.Bmf", "sub/pic.bmf", "sub/pic."},
        {"pic", "pic", "pic."},
        {"./dir.old/pic", "./dir.old/pic", "./dir."},
        {"a.b.c", "a.b.c", "a.b."},
        {"%s%n.bmf", "%s%n.bmf", "%s%n."},
        {"sub/.x", "sub/.x", "sub/."},
        {long_text.c_str(), long_name.c_str(), nullptr},  // picture name too long to open
    };
    return v;
}

struct Unit {
    uint32_t num, den;
};
constexpr Unit units[] = {
    {25400000, 473628672}, {1, 1}, {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {254000, 7227}, {0x80000000, 0x7FFFFFFF},
};

const std::string& scratch_dir() {
    static const std::string dir = [] {
        char name[] = "/dev/shm/qvfuzz-pictures-XXXXXX";
        const char* made = mkdtemp(name);
        std::string d = made ? made : "/tmp";
        ::mkdir((d + "/sub").c_str(), 0755);
        ::mkdir((d + "/dir.old").c_str(), 0755);
        return d;
    }();
    return dir;
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

// The six values a group is computed from, as signed 32-bit numbers.
struct Geometry {
    int32_t xr, yr, w, h, xo, yo;
};

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
uint32_t le16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

std::optional<Geometry> bmf_geometry(const std::vector<uint8_t>& f) {
    size_t at = 0;
    if (f.size() >= 4 && f[0] == 0xFF && f[1] == 0xFF && f[2] == 0xFF && f[3] == 0xFF) at = 4;
    if (f.size() < 4 || f.size() - at < 16) return std::nullopt;
    const uint8_t* h = f.data() + at;
    Geometry g{static_cast<int32_t>(be(h, 4)),      static_cast<int32_t>(be(h + 4, 4)),
               static_cast<int32_t>(be(h + 8, 2)),  static_cast<int32_t>(be(h + 10, 2)),
               static_cast<int32_t>(be(h + 12, 2)), static_cast<int32_t>(be(h + 14, 2))};
    if (g.xr == 0 || g.yr == 0 || g.w == 0 || g.h == 0) return std::nullopt;
    return g;
}

std::optional<Geometry> pcx_geometry(const std::vector<uint8_t>& f) {
    if (f.size() < 16 || f[0] != 0x0A) return std::nullopt;
    int32_t w = static_cast<int32_t>(le16(&f[8])) - static_cast<int32_t>(le16(&f[4])) + 1;
    int32_t h = static_cast<int32_t>(le16(&f[10])) - static_cast<int32_t>(le16(&f[6])) + 1;
    uint32_t xd = le16(&f[12]), yd = le16(&f[14]);
    if (w < 1 || h < 1 || xd == 0 || yd == 0) return std::nullopt;
    return Geometry{static_cast<int32_t>(xd << 16), static_cast<int32_t>(yd << 16), w, h, 0, 0};
}

// A move must fit 32 bits with room for its negation.
std::optional<int32_t> move(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    double t = std::trunc(v);
    if (t > 2147483647.0 || t < -2147483647.0) return std::nullopt;
    return static_cast<int32_t>(t);
}

// The bytes of the group for a geometry, or nothing when its moves do not
// fit.
std::optional<std::vector<uint8_t>> group(const Geometry& g, Unit unit, int mode, const std::string& picture) {
    double u = (static_cast<double>(unit.den) * 2.54) / (static_cast<double>(unit.num) * 0.00001);
    auto dx = move(static_cast<double>(g.xo) * 65536 / g.xr * u + 0.5);
    auto dy = move((static_cast<double>(g.h) + g.yo) * 65536 / g.yr * u + 0.5);
    if (!dx || !dy) return std::nullopt;
    float wi = static_cast<float>(static_cast<double>(g.w) * 65536 / g.xr);
    float hi = static_cast<float>(static_cast<double>(g.h) * 65536 / g.yr);
    char text[600];
    std::snprintf(text, sizeof text, mode == 2 ? "isoscale %s, %0.4fin %0.4fin" : "em:graph %s %0.4fin %0.4fin",
                  picture.c_str(), static_cast<double>(wi), static_cast<double>(hi));
    std::string special = text;
    std::vector<uint8_t> out = {141, 146};
    auto put4 = [&](int32_t v) {
        uint32_t b = static_cast<uint32_t>(v);
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(b >> (8 * i)));
    };
    put4(-*dx);
    out.push_back(160);
    put4(-*dy);
    if (special.size() <= 255) {
        out.push_back(239);
    } else {
        out.push_back(240);
        out.push_back(static_cast<uint8_t>(special.size() >> 8));
    }
    out.push_back(static_cast<uint8_t>(special.size()));
    out.insert(out.end(), special.begin(), special.end());
    out.push_back(142);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static bool moved = [] { return ::chdir(scratch_dir().c_str()) == 0; }();
    if (!moved) return 0;
    const int mode = (data[0] & 3) == 0 ? 1 : (data[0] & 3);
    const bool bmf_exists = data[0] & 4;
    const bool picture_exists = data[0] & 8;
    const bool quiet = data[0] & 16;
    const Variant& variant = variants()[data[1] % variants().size()];
    const Unit unit = units[data[2] % (sizeof units / sizeof units[0])];
    const size_t bmf_length = std::min<size_t>(data[3], size - 4);
    const std::vector<uint8_t> bmf(data + 4, data + 4 + bmf_length);
    const std::vector<uint8_t> pcx(data + 4 + bmf_length, data + size);

    const std::string bmf_name = variant.bmf_name;
    const std::string picture = variant.stem ? std::string(variant.stem) + (mode >= 3 ? "png" : "pcx")
                                             : long_name + "." + (mode >= 3 ? "png" : "pcx");
    std::remove(bmf_name.c_str());
    std::remove(picture.c_str());
    if (bmf_exists) write_bytes(bmf_name, bmf.data(), bmf.size());
    if (picture_exists) write_bytes(picture, pcx.data(), pcx.size());
    const auto bmf_before = read_bytes(bmf_name);
    const auto picture_before = read_bytes(picture);

    // What the conversion must do.
    std::optional<std::vector<uint8_t>> want;
    std::string want_err;
    auto warn = [&](const std::string& text, int line) {
        if (!quiet) want_err += "Warning: " + text + " (quorvane: line " + std::to_string(line) + ")\n";
    };
    if (bmf_before) {
        if (auto g = bmf_geometry(*bmf_before)) want = group(*g, unit, mode, picture);
        if (!want) warn("invalid BMF file \"" + bmf_name + "\", try \"" + picture + "\".", 657);
    }
    if (!want) {
        if (!picture_before) {
            warn("can't open/read \"" + bmf_name + "\" or \"" + picture + "\".", 686);
        } else {
            if (auto g = pcx_geometry(*picture_before)) want = group(*g, unit, mode, picture);
            if (!want) warn("invalid PCX file \"" + picture + "\".", 696);
        }
    }

    qv::reset_run_settings();
    qv::reset_pass_state();
    qv::run_settings.dvi_num = unit.num;
    qv::run_settings.dvi_den = unit.den;
    qv::run_settings.bmf_mode = mode;
    qv::run_settings.quiet = quiet;
    qv::pass_state.pass = 1;
    const std::string out_path = scratch_dir() + "/out.bin";
    if (!qv::output_file.open(out_path, qv::dvi_stream_buffer)) return 0;
    std::string err;
    {
        qv::console::Capture capture;
        qv::convert_bmf_special(variant.text);
        err = capture.err;
    }
    if (!qv::output_file.close()) __builtin_trap();
    const auto written = read_bytes(out_path);

    if (!written) __builtin_trap();
    if (want ? *written != *want : !written->empty()) __builtin_trap();
    if (qv::pass_state.bmf_converted != want.has_value()) __builtin_trap();
    if (err != want_err) __builtin_trap();
    if (read_bytes(bmf_name) != bmf_before || read_bytes(picture) != picture_before) __builtin_trap();
    return 0;
}

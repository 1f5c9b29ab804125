// BMF picture special conversion.
//
// A BMF file starts with a 16-byte big-endian header (optionally behind the
// four bytes FF FF FF FF): x and y resolution in pixels per inch times
// 65536, width and height in pixels, x and y offset in pixels.  When the BMF
// file is missing or its header unusable, the PCX file of the same stem
// stands in: its window gives the size, its dots-per-inch fields the
// resolution, and the offsets are 0.
//
// The special becomes
//   push  right4 -dx  down4 -dy  xxx "<format> picture w.wwwwin h.hhhhin"  pop
// so the picture's reference point moves left by the x offset and up by
// the height plus the y offset, and the current point is unchanged
// afterwards.  The extra push level is why the postamble's stack depth
// grows by one once a picture has been converted.

#include "bmf.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "console.h"
#include "dvi.h"
#include "state.h"
#include "text.h"

namespace qv {

namespace {

// Header layouts.
constexpr size_t bmf_signature_size = 4;
constexpr unsigned char bmf_signature_byte = 0xFF;
constexpr size_t bmf_header_size = 16;
constexpr size_t pcx_header_size = 16;
constexpr unsigned char pcx_manufacturer = 0x0A;
constexpr double resolution_unit = 65536.0;

// What the picture mode writes.
struct PictureMode {
    const char* extension;
    bool isoscale;
};

PictureMode picture_mode() {
    switch (run_settings.bmf_mode) {
    case 2:
        return {"pcx", true};
    default:
        if (run_settings.bmf_mode >= 3) return {"png", false};
        return {"pcx", false};
    }
}

uint32_t be32(const unsigned char* p) { return be_value(p, 4); }
uint32_t be16(const unsigned char* p) { return be_value(p, 2); }
uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// The BMF header, or nothing when the file is short or a resolution or a
// dimension is 0.  `opened` tells whether the file could be opened at all.
std::optional<PictureGeometry> read_bmf(const std::string& name, bool& opened) {
    InputStream file;
    opened = file.open(native_path(name), picture_stream_buffer);
    if (!opened) return std::nullopt;
    unsigned char h[bmf_header_size];
    if (file.read(h, bmf_signature_size) != bmf_signature_size) return std::nullopt;
    bool signed_file = true;
    for (size_t i = 0; i < bmf_signature_size; ++i) signed_file = signed_file && h[i] == bmf_signature_byte;
    if (!signed_file && !file.seek(0)) return std::nullopt;
    if (file.read(h, bmf_header_size) != bmf_header_size) return std::nullopt;
    file.close();
    // The fields are unsigned; the geometry keeps their 32-bit images.
    PictureGeometry g{};
    g.x_resolution = static_cast<int32_t>(be32(h + 0));
    g.y_resolution = static_cast<int32_t>(be32(h + 4));
    g.width = static_cast<int32_t>(be16(h + 8));
    g.height = static_cast<int32_t>(be16(h + 10));
    g.x_offset = static_cast<int32_t>(be16(h + 12));
    g.y_offset = static_cast<int32_t>(be16(h + 14));
    if (g.x_resolution == 0 || g.y_resolution == 0 || g.width == 0 || g.height == 0) return std::nullopt;
    return g;
}

// The PCX header, or nothing when it is short, not a PCX file, has an
// empty window or a zero resolution.
std::optional<PictureGeometry> read_pcx(InputStream& file) {
    unsigned char h[pcx_header_size];
    if (file.read(h, pcx_header_size) != pcx_header_size) return std::nullopt;
    if (h[0] != pcx_manufacturer) return std::nullopt;
    int32_t width = static_cast<int32_t>(le16(h + 8)) - static_cast<int32_t>(le16(h + 4)) + 1;
    int32_t height = static_cast<int32_t>(le16(h + 10)) - static_cast<int32_t>(le16(h + 6)) + 1;
    uint32_t x_dpi = le16(h + 12);
    uint32_t y_dpi = le16(h + 14);
    if (width < 1 || height < 1 || x_dpi == 0 || y_dpi == 0) return std::nullopt;
    PictureGeometry g{};
    // Dots per inch times 65536, as 32-bit images like the BMF fields.
    g.x_resolution = static_cast<int32_t>(x_dpi << 16);
    g.y_resolution = static_cast<int32_t>(y_dpi << 16);
    g.width = width;
    g.height = height;
    return g;
}

// Truncation of a move to 32 bits; nothing when it does not fit, with room
// for its negation.
std::optional<int32_t> move_units(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double whole = std::trunc(value);
    if (whole > std::numeric_limits<int32_t>::max() || whole < -std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(whole);
}

}  // namespace

std::string bmf_file_name(const char* text) {
    while (is_space(static_cast<unsigned char>(*text))) ++text;
    std::string name(text, strnlen(text, max_bmf_name_length));
    for (char& c : name) c = c == '\\' ? '/' : ascii_lower(c);
    return name;
}

std::string picture_file_name(const std::string& bmf_name) {
    const char* extension = picture_mode().extension;
    std::string name = bmf_name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && (dot + 1 >= name.size() || name[dot + 1] != '/')) {
        name.resize(dot + 1);
    } else {
        name += '.';
    }
    return name + extension;
}

std::optional<PictureMoves> picture_moves(const PictureGeometry& g) {
    // DVI units per inch.
    double units_per_inch = (static_cast<double>(run_settings.dvi_den) * 2.54) /
                            (static_cast<double>(run_settings.dvi_num) * 0.00001);
    if (!std::isfinite(units_per_inch) || g.x_resolution == 0 || g.y_resolution == 0) return std::nullopt;
    double x_res = g.x_resolution;
    double y_res = g.y_resolution;
    auto dx = move_units(static_cast<double>(g.x_offset) * resolution_unit / x_res * units_per_inch + 0.5);
    auto dy = move_units((static_cast<double>(g.height) + g.y_offset) * resolution_unit / y_res * units_per_inch +
                         0.5);
    if (!dx || !dy) return std::nullopt;
    PictureMoves m;
    m.dx = *dx;
    m.dy = *dy;
    // At most 65536 x 65536 / 1 in magnitude: always within float range.
    m.width_in = static_cast<float>(static_cast<double>(g.width) * resolution_unit / x_res);
    m.height_in = static_cast<float>(static_cast<double>(g.height) * resolution_unit / y_res);
    return m;
}

void convert_bmf_special(const char* text) {
    if (pass_state.pass != 1 || run_settings.bmf_mode == 0) return;
    const std::string bmf_name = bmf_file_name(text);
    const std::string picture_name = picture_file_name(bmf_name);

    std::optional<PictureMoves> moves;
    bool opened = false;
    if (std::optional<PictureGeometry> g = read_bmf(bmf_name, opened)) moves = picture_moves(*g);
    if (opened && !moves) {
        // Also when the header's moves do not fit a DVI move command.
        console::warning(strprintf("invalid BMF file \"%s\", try \"%s\".", bmf_name.c_str(), picture_name.c_str()),
                         line_bmf_invalid);
    }
    if (!moves) {
        InputStream file;
        if (!file.open(native_path(picture_name), picture_stream_buffer)) {
            console::warning(strprintf("can't open/read \"%s\" or \"%s\".", bmf_name.c_str(), picture_name.c_str()),
                             line_picture_missing);
            return;
        }
        std::optional<PictureGeometry> g = read_pcx(file);
        file.close();
        if (g) moves = picture_moves(*g);
        if (!moves) {
            console::warning(strprintf("invalid PCX file \"%s\".", picture_name.c_str()), line_pcx_invalid);
            return;
        }
    }

    const PictureMode mode = picture_mode();
    // The name goes in as an argument, never as part of a format.
    std::string special =
        mode.isoscale
            ? strprintf("isoscale %s, %0.4fin %0.4fin", picture_name.c_str(), static_cast<double>(moves->width_in),
                        static_cast<double>(moves->height_in))
            : strprintf("em:graph %s %0.4fin %0.4fin", picture_name.c_str(), static_cast<double>(moves->width_in),
                        static_cast<double>(moves->height_in));
    write_byte(dvi::push);
    write_byte(dvi::right4);
    write_be(-moves->dx, 4);
    write_byte(dvi::down4);
    write_be(-moves->dy, 4);
    write_xxx(special);
    write_byte(dvi::pop);
    pass_state.bmf_converted = true;
}

}  // namespace qv

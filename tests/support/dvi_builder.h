// A test-side DVI writer that assembles files command by command.
//
// Every command appends its bytes to `bytes`, which stays public so that a
// test can break a file on purpose (cut it short, patch a pointer, append
// rubbish).  Commands with several widths take the width explicitly
// (set(code, 2) writes set2); the plain forms (set_char, fnt, right, ...)
// choose the shortest standard form.  The builder keeps track of what a
// well-formed file needs at its end: the offset of the last bop, the page
// count, the deepest push nesting and every font definition, so that
// finish() can write a matching postamble and trailer.
//
//   DviBuilder b;
//   b.pre().fnt_def(0, "qvfnt10", ...).bop().fnt(0).chinese(16, 1).eop().finish();
//   write_file(path, b.bytes);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

// The usual DVI unit: 1/(2^16) point, as TeX writes it.
constexpr uint32_t tex_num = 25400000;
constexpr uint32_t tex_den = 473628672;
// One point in DVI units of the usual unit.
constexpr int32_t dvi_pt = 65536;

// A font definition as the builder remembers it, for the postamble.
struct FontDef {
    int32_t number = 0;
    uint32_t checksum = 0;
    int32_t scaled_size = 10 * dvi_pt;
    int32_t design_size = 10 * dvi_pt;
    std::string area;
    std::string name;
};

// Checksum of a placeholder font of the given design size: the character
// height, one em, in units of 2^-20 point.
constexpr uint32_t qvfnt_checksum(int points) { return static_cast<uint32_t>(points) << 20; }

// Values of the postamble that finish() writes.  Unset fields take what
// the builder tracked (last bop, preamble values, page count, push depth).
struct PostFields {
    std::optional<int32_t> p;
    std::optional<uint32_t> num, den, mag;
    // Height plus depth of the tallest page and width of the widest: large
    // enough by default that readers never find the pages bigger.
    int32_t l = 1 << 30;
    int32_t u = 1 << 30;
    std::optional<uint16_t> s;  // maximum stack depth
    std::optional<uint16_t> t;  // total pages
    bool repeat_font_defs = true;
};

class DviBuilder {
public:
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    size_t offset() const { return bytes.size(); }

    // Raw bytes.
    DviBuilder& byte(uint8_t b);
    // The low n (1..4) bytes of value, most significant first.
    DviBuilder& be(int64_t value, int n);
    DviBuilder& raw(std::string_view data);
    DviBuilder& raw(const std::vector<uint8_t>& data);

    // Preamble: pre, id, num, den, mag, comment length, comment.
    DviBuilder& pre(uint32_t num = tex_num, uint32_t den = tex_den, uint32_t mag = 1000,
                    std::string_view comment = " quorvane test", uint8_t id = 2);

    // Page header.  Without an explicit pointer the previous bop's offset
    // (or -1 for the first page) is written.
    DviBuilder& bop(std::array<int32_t, 10> counts = {}, std::optional<int32_t> prev = {});
    // bop with \count0 alone set.
    DviBuilder& page(int32_t count0) { return bop({count0}); }
    DviBuilder& eop();

    // Characters: set_char_0..127 for codes below 128, else set1/set2/...
    DviBuilder& set_char(int64_t code);
    // setN (width 1..4) with the code in N bytes, whatever its size.
    DviBuilder& set(int64_t code, int width);
    // putN, shortest or explicit width.
    DviBuilder& put(int64_t code, int width = 0);
    DviBuilder& set_rule(int32_t height, int32_t width);
    DviBuilder& put_rule(int32_t height, int32_t width);

    DviBuilder& nop();
    DviBuilder& push();
    DviBuilder& pop();

    // Moves: width 0 picks the shortest signed form; the *0 forms reuse the
    // register.
    DviBuilder& right(int32_t amount, int width = 0);
    DviBuilder& w(int32_t amount, int width = 0);
    DviBuilder& w0();
    DviBuilder& x(int32_t amount, int width = 0);
    DviBuilder& x0();
    DviBuilder& down(int32_t amount, int width = 0);
    DviBuilder& y(int32_t amount, int width = 0);
    DviBuilder& y0();
    DviBuilder& z(int32_t amount, int width = 0);
    DviBuilder& z0();

    // Font selection: fnt_num_k for k <= 63, else fnt1.. (shortest), or an
    // explicit width with fnt_n.
    DviBuilder& fnt(int32_t font);
    DviBuilder& fnt_num(int k);
    DviBuilder& fnt_n(int32_t font, int width);

    // Font definition, fnt_def1..4 (width 0: shortest).  Remembered for the
    // postamble that finish() writes.
    DviBuilder& fnt_def(const FontDef& def, int width = 0);
    DviBuilder& fnt_def(int32_t number, std::string_view name, uint32_t checksum = 0,
                        int32_t scaled_size = 10 * dvi_pt, int32_t design_size = 10 * dvi_pt,
                        std::string_view area = {}, int width = 0);
    // A placeholder Chinese font qvfnt<points> at its design size (or
    // scaled to `scaled_points`), with the checksum such fonts carry.
    DviBuilder& qvfnt_def(int32_t number, int points = 10, int scaled_points = 0);
    // The face-control font.
    DviBuilder& qvdummy_def(int32_t number, std::string_view name = "qvdummy");

    // Special xxx1..4 (width 0: shortest) with the bytes as given.
    DviBuilder& xxx(std::string_view text, int width = 0);
    // Any byte as an opcode, with no parameters (250..255 are undefined).
    DviBuilder& opcode(uint8_t op) { return byte(op); }

    // Chinese characters as pairs of one-byte codes (row + 32, column + 32)
    // in the current Chinese font.
    DviBuilder& chinese(int row, int column);
    // The same pair from a character index ((row - 1) x 94 + column - 1).
    DviBuilder& chinese_index(int index);
    // A pair whose second code is a put (the character does not advance).
    DviBuilder& chinese_put(int row, int column);
    // A face command through the face-control font: the font must be the
    // current font; one character with the given code.
    DviBuilder& face_char(char c) { return set_char(static_cast<uint8_t>(c)); }
    // \special{ZiTi=<face>}.
    DviBuilder& ziti(std::string_view face) { return xxx("ZiTi=" + std::string(face)); }

    // Postamble: post with explicit fields.
    DviBuilder& post(int32_t p, uint32_t num, uint32_t den, uint32_t mag, int32_t l, int32_t u,
                     uint16_t s, uint16_t t);
    // post_post with its pointer (default: the post just written) and id.
    DviBuilder& post_post(std::optional<int32_t> q = {}, uint8_t id = 2);
    // Trailer: `count` bytes 223, or (count < 0) as many as make the
    // length a multiple of 4 with at least four.
    DviBuilder& trailer(int count = -1);

    // post (tracked values unless given), the remembered font definitions,
    // post_post, trailer.
    DviBuilder& finish(const PostFields& fields = {});

    // Tracked values.
    int32_t last_bop() const { return last_bop_; }
    int32_t last_post() const { return last_post_; }
    int pages() const { return pages_; }
    int max_depth() const { return max_depth_; }
    const std::vector<FontDef>& font_defs() const { return defs_; }
    uint32_t num() const { return num_; }
    uint32_t den() const { return den_; }
    uint32_t mag() const { return mag_; }

    // Overwrites 4 bytes at `at` with value, big-endian (for broken files).
    void patch_be(size_t at, int64_t value, int n = 4);

private:
    DviBuilder& move(uint8_t base, int32_t amount, int width);

    int32_t last_bop_ = -1;
    int32_t last_post_ = -1;
    int pages_ = 0;
    int depth_ = 0;
    int max_depth_ = 0;
    uint32_t num_ = tex_num, den_ = tex_den, mag_ = 1000;
    std::vector<FontDef> defs_;
};

// The smallest width (1..4) that holds value as a signed number.
int signed_width(int64_t value);
// The smallest width (1..4) that holds value as an unsigned number (for
// values above 2^24 the 4-byte form).
int unsigned_width(int64_t value);

}  // namespace qvtest

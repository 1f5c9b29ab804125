/*
 * Each method appends one DVI command to a shared byte vector and returns the builder, so calls
 * chain in the order the commands stand in the file. Multi-byte numbers all go through be(), and a
 * command's width selects its opcode within its family. On the way bop, push, pre and fnt_def
 * record offsets, page count, nesting, units and fonts, which finish() turns into the postamble.
 * Commands are not checked against each other, so call order alone decides whether the file is
 * well formed.
 */
#include "dvi_builder.h"

#include <stdexcept>

namespace qvtest {

namespace {
// Opcodes of the families the builder writes.
constexpr uint8_t op_set1 = 128, op_set_rule = 132, op_put1 = 133, op_put_rule = 137;
constexpr uint8_t op_nop = 138, op_bop = 139, op_eop = 140, op_push = 141, op_pop = 142;
constexpr uint8_t op_right1 = 143, op_w0 = 147, op_x0 = 152, op_down1 = 157, op_y0 = 161, op_z0 = 166;
constexpr uint8_t op_fnt_num_0 = 171, op_fnt1 = 235, op_xxx1 = 239, op_fnt_def1 = 243;
constexpr uint8_t op_pre = 247, op_post = 248, op_post_post = 249, trailer_byte = 223;

// Rejects the automatic width 0 too, so methods that accept 0 must replace it with a real width
// before calling this.
void check_width(int width) {
    if (width < 1 || width > 4) throw std::invalid_argument("DVI parameter width must be 1..4");
}
}  // namespace

// The sign bit takes part: 127 fits one byte, but 200 needs two, since the single byte 200 would
// read back as -56.
int signed_width(int64_t value) {
    if (value >= -128 && value <= 127) return 1;
    if (value >= -32768 && value <= 32767) return 2;
    if (value >= -8388608 && value <= 8388607) return 3;
    return 4;
}

// Negative values fail every range test and fall through to 4, where be() writes their two's
// complement; -1 becomes four bytes of 255.
int unsigned_width(int64_t value) {
    if (value >= 0 && value <= 0xFF) return 1;
    if (value >= 0 && value <= 0xFFFF) return 2;
    if (value >= 0 && value <= 0xFFFFFF) return 3;
    return 4;
}

DviBuilder& DviBuilder::byte(uint8_t b) {
    bytes.push_back(b);
    return *this;
}

DviBuilder& DviBuilder::be(int64_t value, int n) {
    check_width(n);
    // The unsigned cast makes the shift well defined for negative values and keeps their two's
    // complement bits. Bits above n bytes are dropped silently: be(300, 1) writes 44.
    auto u = static_cast<uint64_t>(value);
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
}

DviBuilder& DviBuilder::raw(std::string_view data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

DviBuilder& DviBuilder::raw(const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

void DviBuilder::patch_be(size_t at, int64_t value, int n) {
    check_width(n);
    // Patching only overwrites and never lengthens the vector, so later offsets and the tracked
    // positions stay valid.
    if (at + static_cast<size_t>(n) > bytes.size()) throw std::out_of_range("patch_be beyond the end");
    auto u = static_cast<uint64_t>(value);
    for (int i = 0; i < n; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * (n - 1 - i)));
}

DviBuilder& DviBuilder::pre(uint32_t num, uint32_t den, uint32_t mag, std::string_view comment, uint8_t id) {
    // The length is stored in one byte. The test comes before any state changes, so a throw leaves
    // the builder as it was.
    if (comment.size() > 255) throw std::invalid_argument("DVI comment longer than 255 bytes");
    num_ = num;
    den_ = den;
    mag_ = mag;
    byte(op_pre).byte(id).be(num, 4).be(den, 4).be(mag, 4);
    byte(static_cast<uint8_t>(comment.size()));
    return raw(comment);
}

DviBuilder& DviBuilder::bop(std::array<int32_t, 10> counts, std::optional<int32_t> prev) {
    // Taken before the opcode is appended, because back pointers must name the bop byte itself.
    int32_t here = static_cast<int32_t>(bytes.size());
    byte(op_bop);
    for (int32_t c : counts) be(c, 4);
    // last_bop_ still holds the previous page here and must be updated only afterwards, or the
    // page would point at itself. An explicit prev changes only the written bytes, not the
    // tracking.
    be(prev.value_or(last_bop_), 4);
    last_bop_ = here;
    ++pages_;
    // Nesting starts afresh on each page, so an unclosed push does not add to the next page's
    // depth; max_depth_ keeps the maximum over all pages.
    depth_ = 0;
    return *this;
}

DviBuilder& DviBuilder::eop() { return byte(op_eop); }

DviBuilder& DviBuilder::set_char(int64_t code) {
    if (code >= 0 && code <= 127) return byte(static_cast<uint8_t>(code));
    return set(code, unsigned_width(code));
}

DviBuilder& DviBuilder::set(int64_t code, int width) {
    check_width(width);
    // Opcodes of a family are consecutive, so width 2 gives 128 + 2 - 1 = 129, which is set2.
    return byte(static_cast<uint8_t>(op_set1 + width - 1)).be(code, width);
}

DviBuilder& DviBuilder::put(int64_t code, int width) {
    if (width == 0) width = unsigned_width(code);
    check_width(width);
    return byte(static_cast<uint8_t>(op_put1 + width - 1)).be(code, width);
}

DviBuilder& DviBuilder::set_rule(int32_t height, int32_t width) {
    return byte(op_set_rule).be(height, 4).be(width, 4);
}

DviBuilder& DviBuilder::put_rule(int32_t height, int32_t width) {
    return byte(op_put_rule).be(height, 4).be(width, 4);
}

DviBuilder& DviBuilder::nop() { return byte(op_nop); }

DviBuilder& DviBuilder::push() {
    if (++depth_ > max_depth_) max_depth_ = depth_;
    return byte(op_push);
}

DviBuilder& DviBuilder::pop() {
    // An unmatched pop is still written, but the count stops at zero so that later pushes are
    // measured correctly.
    if (depth_ > 0) --depth_;
    return byte(op_pop);
}

// base is the opcode of the family's one-byte form. For w, x, y and z that is one past the *0
// opcode, hence the + 1 in their callers: w(300) picks width 2 and writes 149, 1, 44.
DviBuilder& DviBuilder::move(uint8_t base, int32_t amount, int width) {
    if (width == 0) width = signed_width(amount);
    check_width(width);
    return byte(static_cast<uint8_t>(base + width - 1)).be(amount, width);
}

DviBuilder& DviBuilder::right(int32_t amount, int width) { return move(op_right1, amount, width); }
DviBuilder& DviBuilder::w(int32_t amount, int width) { return move(op_w0 + 1, amount, width); }
DviBuilder& DviBuilder::w0() { return byte(op_w0); }
DviBuilder& DviBuilder::x(int32_t amount, int width) { return move(op_x0 + 1, amount, width); }
DviBuilder& DviBuilder::x0() { return byte(op_x0); }
DviBuilder& DviBuilder::down(int32_t amount, int width) { return move(op_down1, amount, width); }
DviBuilder& DviBuilder::y(int32_t amount, int width) { return move(op_y0 + 1, amount, width); }
DviBuilder& DviBuilder::y0() { return byte(op_y0); }
DviBuilder& DviBuilder::z(int32_t amount, int width) { return move(op_z0 + 1, amount, width); }
DviBuilder& DviBuilder::z0() { return byte(op_z0); }

DviBuilder& DviBuilder::fnt(int32_t font) {
    if (font >= 0 && font <= 63) return fnt_num(font);
    return fnt_n(font, unsigned_width(font));
}

DviBuilder& DviBuilder::fnt_num(int k) {
    if (k < 0 || k > 63) throw std::invalid_argument("fnt_num takes 0..63");
    return byte(static_cast<uint8_t>(op_fnt_num_0 + k));
}

DviBuilder& DviBuilder::fnt_n(int32_t font, int width) {
    check_width(width);
    return byte(static_cast<uint8_t>(op_fnt1 + width - 1)).be(font, width);
}

DviBuilder& DviBuilder::fnt_def(const FontDef& def, int width) {
    // Both lengths are written as single bytes, so longer strings could not be represented.
    if (def.area.size() > 255 || def.name.size() > 255) throw std::invalid_argument("font area or name too long");
    if (width == 0) width = unsigned_width(def.number);
    check_width(width);
    byte(static_cast<uint8_t>(op_fnt_def1 + width - 1)).be(def.number, width);
    be(def.checksum, 4).be(def.scaled_size, 4).be(def.design_size, 4);
    byte(static_cast<uint8_t>(def.area.size())).byte(static_cast<uint8_t>(def.name.size()));
    raw(def.area).raw(def.name);
    // Repeated definitions are remembered as well; finish() sorts out duplicates by font number.
    defs_.push_back(def);
    return *this;
}

DviBuilder& DviBuilder::fnt_def(int32_t number, std::string_view name, uint32_t checksum, int32_t scaled_size,
                                int32_t design_size, std::string_view area, int width) {
    FontDef def;
    def.number = number;
    def.checksum = checksum;
    def.scaled_size = scaled_size;
    def.design_size = design_size;
    def.area = std::string(area);
    def.name = std::string(name);
    return fnt_def(def, width);
}

DviBuilder& DviBuilder::qvfnt_def(int32_t number, int points, int scaled_points) {
    if (scaled_points == 0) scaled_points = points;
    return fnt_def(number, "qvfnt" + std::to_string(points), qvfnt_checksum(points), scaled_points * dvi_pt,
                   points * dvi_pt);
}

DviBuilder& DviBuilder::qvdummy_def(int32_t number, std::string_view name) {
    return fnt_def(number, name, 0, 10 * dvi_pt, 10 * dvi_pt);
}

DviBuilder& DviBuilder::xxx(std::string_view text, int width) {
    if (width == 0) width = unsigned_width(static_cast<int64_t>(text.size()));
    check_width(width);
    // The length precedes the text in the chosen width: 300 bytes of text give opcode 240, then 1,
    // 44.
    byte(static_cast<uint8_t>(op_xxx1 + width - 1)).be(static_cast<int64_t>(text.size()), width);
    return raw(text);
}

DviBuilder& DviBuilder::chinese(int row, int column) { return set_char(row + 32).set_char(column + 32); }

// Index 93 gives row 1, column 94 (bytes 33, 126), and index 94 gives row 2, column 1 (bytes 34,
// 33). Rows and columns in 1..94 keep both codes below 128, so each is a single set_char byte.
DviBuilder& DviBuilder::chinese_index(int index) { return chinese(index / 94 + 1, index % 94 + 1); }

DviBuilder& DviBuilder::chinese_put(int row, int column) { return set_char(row + 32).put(column + 32, 1); }

DviBuilder& DviBuilder::post(int32_t p, uint32_t num, uint32_t den, uint32_t mag, int32_t l, int32_t u, uint16_t s,
                             uint16_t t) {
    // Recorded before the opcode goes out, so that post_post() can point back at it by default.
    last_post_ = static_cast<int32_t>(bytes.size());
    byte(op_post).be(p, 4).be(num, 4).be(den, 4).be(mag, 4).be(l, 4).be(u, 4).be(s, 2).be(t, 2);
    return *this;
}

DviBuilder& DviBuilder::post_post(std::optional<int32_t> q, uint8_t id) {
    return byte(op_post_post).be(q.value_or(last_post_), 4).byte(id);
}

DviBuilder& DviBuilder::trailer(int count) {
    if (count < 0) {
        count = 4;
        while ((bytes.size() + static_cast<size_t>(count)) % 4 != 0) ++count;
    }
    for (int i = 0; i < count; ++i) byte(trailer_byte);
    return *this;
}

DviBuilder& DviBuilder::finish(const PostFields& f) {
    // A copy is needed because fnt_def() below appends to defs_, which would invalidate a loop
    // running over it.
    std::vector<FontDef> defs = defs_;
    post(f.p.value_or(last_bop_), f.num.value_or(num_), f.den.value_or(den_), f.mag.value_or(mag_), f.l, f.u,
         f.s.value_or(static_cast<uint16_t>(max_depth_)), f.t.value_or(static_cast<uint16_t>(pages_)));
    if (f.repeat_font_defs) {
        // Each font once, as TeX writes its postamble.
        std::vector<int32_t> seen;
        for (const FontDef& d : defs) {
            bool dup = false;
            // The first definition of a number wins. It is rewritten in the shortest width,
            // whatever width the body used.
            for (int32_t n : seen) dup = dup || n == d.number;
            if (dup) continue;
            seen.push_back(d.number);
            fnt_def(d);
        }
        // Drops the entries the loop just added, so font_defs() still reports only what the caller
        // defined.
        defs_ = defs;
    }
    return post_post().trailer();
}

}  // namespace qvtest

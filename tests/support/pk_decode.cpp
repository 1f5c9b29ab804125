/*
 * Reads a PK font strictly, unpacks each glyph into a one-bit bitmap, and throws runtime_error
 * with a byte position at the first thing that does not fit. read_pk loads the file; parse_pk
 * walks it from the preamble to the postamble and hands each raster to decode_raster. There
 * NybbleReader turns nybbles into run lengths and sets aside a row's repeat count, which
 * decode_raster applies and clears when the row is full. The picture helpers convert bitmaps to
 * and from rows of text.
 */
#include "pk_decode.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qvtest {

PkBitmap::PkBitmap(int32_t w, int32_t h) : width(w), height(h) {
    bytes.assign(row_bytes() * static_cast<size_t>(h < 0 ? 0 : h), 0);
}

// The leftmost pixel is the top bit: x = 10 is bit 5 of the row's second byte. x and y are not
// checked, so callers must stay inside the bitmap.
bool PkBitmap::get(int32_t x, int32_t y) const {
    return (bytes[static_cast<size_t>(y) * row_bytes() + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
}

void PkBitmap::set(int32_t x, int32_t y, bool black) {
    uint8_t& b = bytes[static_cast<size_t>(y) * row_bytes() + static_cast<size_t>(x / 8)];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    if (black)
        b |= bit;
    else
        b &= static_cast<uint8_t>(~bit);
}

std::string PkBitmap::picture() const {
    std::string s;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) s += get(x, y) ? '*' : '.';
        s += '\n';
    }
    return s;
}

PkBitmap bitmap_from_picture(const std::vector<std::string>& rows) {
    int32_t w = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    PkBitmap b(w, static_cast<int32_t>(rows.size()));
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < w && x < static_cast<int32_t>(rows[static_cast<size_t>(y)].size()); ++x)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '*') b.set(x, y);
    return b;
}

std::vector<int> nybbles_of(const std::vector<uint8_t>& raster) {
    std::vector<int> v;
    for (uint8_t b : raster) {
        v.push_back(b >> 4);
        v.push_back(b & 15);
    }
    return v;
}

namespace {

[[noreturn]] void fail(const std::string& what, size_t at) {
    std::ostringstream s;
    s << "PK: " << what << " at byte " << at;
    throw std::runtime_error(s.str());
}

// Reads nybbles and packed numbers the way pktype does.
struct NybbleReader {
    const uint8_t* data;
    size_t n;
    size_t pos = 0;  // in nybbles
    int32_t dyn_f;
    int64_t repeat_count = 0;

    int get() {
        if (pos / 2 >= n) fail("raster ends inside a packed number", pos / 2);
        int v = (pos % 2 == 0) ? (data[pos / 2] >> 4) : (data[pos / 2] & 15);
        ++pos;
        return v;
    }

    // The first nybble picks the form. With dyn_f 8, a nybble 5 is the run 5, while 10 and 3 give
    // (10 - 8 - 1) * 16 + 3 + 9 = 28; two nybbles reach up to 88.
    int64_t packed_number() {
        int i = get();
        // In the long form, n zeros announce n more digits after the first non-zero one. With
        // dyn_f 8, the nybbles 0 1 0 give 16 - 15 + 80 + 8 = 89, just past the two-nybble range.
        if (i == 0) {
            int zeros = 0;
            do {
                ++zeros;
                i = get();
            } while (i == 0);
            // Twelve zeros mean at most 13 hexadecimal digits, which fit int64_t.
            if (zeros > 12) fail("packed number too long", pos / 2);
            int64_t j = i;
            for (; zeros > 0; --zeros) j = j * 16 + get();
            return j - 15 + (13 - dyn_f) * 16 + dyn_f;
        }
        if (i <= dyn_f) return i;
        if (i < 14) return (i - dyn_f - 1) * 16 + get() + dyn_f + 1;
        if (repeat_count != 0) fail("second repeat count for this row", pos / 2);
        // 14 is followed by a coded repeat count and 15 stands for a count of 1. The run itself
        // comes after it, hence the second call.
        repeat_count = (i == 14) ? packed_number() : 1;
        return packed_number();
    }
};

}  // namespace

PkBitmap decode_raster(const uint8_t* raster, size_t n, int32_t width, int32_t height, int32_t dyn_f,
                       bool black_first) {
    if (width < 0 || height < 0) fail("negative raster size", 0);
    PkBitmap b(width, height);
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels == 0) {
        if (n != 0) fail("raster bytes for an empty glyph", 0);
        return b;
    }
    // The pixels follow one another with no padding between rows, so a 3 by 3 glyph needs 9 bits
    // in 2 bytes, and k = 5 is column 2 of row 1.
    if (dyn_f == 14) {
        if (static_cast<int64_t>(n) != (pixels + 7) / 8) fail("plain raster of the wrong length", n);
        for (int64_t k = 0; k < pixels; ++k)
            if ((raster[k / 8] >> (7 - k % 8)) & 1) b.set(static_cast<int32_t>(k % width), static_cast<int32_t>(k / width));
        return b;
    }
    if (dyn_f < 0 || dyn_f > 13) fail("bad dyn_f", 0);

    NybbleReader rd{raster, n, 0, dyn_f, 0};
    bool black = black_first;
    int64_t rows_left = height;
    int64_t h_bit = width;
    int32_t row = 0;       // row being painted
    int32_t column = 0;    // next pixel in it
    while (rows_left > 0) {
        int64_t count = rd.packed_number();
        // A run may cross row ends. At width 10, a run of 25 from column 4 takes 6 pixels, then a
        // full row of 10, and leaves 9 for the next. A run that just fills the row takes the else
        // branch, so the row is closed at once.
        while (count > 0) {
            if (count < h_bit) {
                if (black)
                    for (int64_t k = 0; k < count; ++k) b.set(column + static_cast<int32_t>(k), row);
                column += static_cast<int32_t>(count);
                h_bit -= count;
                count = 0;
            } else {
                if (black)
                    for (int64_t k = 0; k < h_bit; ++k) b.set(column + static_cast<int32_t>(k), row);
                count -= h_bit;
                // The row is complete: copy it for its repeat count.
                rows_left -= rd.repeat_count + 1;
                if (rows_left < 0) fail("more bits than required", rd.pos / 2);
                for (int64_t r = 0; r < rd.repeat_count; ++r)
                    std::copy(b.row(row), b.row(row) + b.row_bytes(), b.row(row + 1 + static_cast<int32_t>(r)));
                row += 1 + static_cast<int32_t>(rd.repeat_count);
                rd.repeat_count = 0;
                column = 0;
                h_bit = width;
                if (rows_left == 0 && count > 0) fail("more bits than required", rd.pos / 2);
            }
        }
        black = !black;
    }
    if (rows_left != 0 || h_bit != width) fail("more bits than required", rd.pos / 2);
    // An odd number of nybbles rounds up to a whole byte: 7 nybbles need 4 bytes.
    if ((rd.pos + 1) / 2 != n) fail("bad packet length (raster has unused bytes)", rd.pos / 2);
    return b;
}

PkFile parse_pk(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    auto need = [&](size_t k) {
        if (at > bytes.size() || bytes.size() - at < k) fail("file ends early", at);
    };
    auto u8 = [&]() {
        need(1);
        return static_cast<uint32_t>(bytes[at++]);
    };
    auto unsigned_be = [&](int k) {
        need(static_cast<size_t>(k));
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) v = (v << 8) | bytes[at++];
        return v;
    };
    auto signed_be = [&](int k) {
        uint32_t v = unsigned_be(k);
        // Extends the sign: one byte 0xFE becomes -2. Four bytes already fill the word, and
        // shifting by 32 would be undefined.
        if (k < 4 && (v & (1u << (8 * k - 1)))) v |= ~((1u << (8 * k)) - 1);
        return static_cast<int32_t>(v);
    };

    PkFile f;
    if (u8() != 247) fail("no pre", 0);
    f.id = static_cast<uint8_t>(u8());
    if (f.id != 89) fail("bad identification byte", 1);
    uint32_t k = u8();
    need(k);
    f.comment.assign(reinterpret_cast<const char*>(bytes.data() + at), k);
    at += k;
    f.design_size = unsigned_be(4);
    f.checksum = unsigned_be(4);
    f.hppp = signed_be(4);
    f.vppp = signed_be(4);

    for (;;) {
        size_t start = at;
        uint32_t flag = u8();
        // Below 240 the flag starts a character: the high nybble is dyn_f, bit 3 the first colour,
        // and the low three bits select the form and can carry the top bits of the length. Flag
        // 0x8A with length byte 16 gives dyn_f 8, black first, and 2 * 256 + 16 = 528 bytes.
        if (flag < 240) {
            PkChar c;
            c.offset = start;
            c.flag = static_cast<uint8_t>(flag);
            c.dyn_f = static_cast<int32_t>(flag >> 4);
            c.black_first = (flag & 8) != 0;
            size_t fixed;
            if ((flag & 7) < 4) {
                c.form = 0;
                c.packet_length = static_cast<int64_t>((flag & 3) << 8) + u8();
                c.code = u8();
                // The packet length counts from here, after the code, so the header fields read
                // next are subtracted from it: 8 bytes in this form, 13 and 28 in the others.
                size_t after_code = at;
                c.tfm = static_cast<int32_t>(unsigned_be(3));
                c.dx = static_cast<int32_t>(u8());
                c.width = static_cast<int32_t>(u8());
                c.height = static_cast<int32_t>(u8());
                c.hoff = signed_be(1);
                c.voff = signed_be(1);
                fixed = at - after_code;
            } else if ((flag & 7) < 7) {
                c.form = 1;
                c.packet_length = static_cast<int64_t>((flag & 3) << 16) + unsigned_be(2);
                c.code = u8();
                size_t after_code = at;
                c.tfm = static_cast<int32_t>(unsigned_be(3));
                c.dx = static_cast<int32_t>(unsigned_be(2));
                c.width = static_cast<int32_t>(unsigned_be(2));
                c.height = static_cast<int32_t>(unsigned_be(2));
                c.hoff = signed_be(2);
                c.voff = signed_be(2);
                fixed = at - after_code;
            } else {
                c.form = 2;
                c.packet_length = signed_be(4);
                c.code = unsigned_be(4);
                size_t after_code = at;
                c.tfm = signed_be(4);
                c.dx = signed_be(4) / 65536;
                c.dy = signed_be(4) / 65536;
                c.width = signed_be(4);
                c.height = signed_be(4);
                c.hoff = signed_be(4);
                c.voff = signed_be(4);
                fixed = at - after_code;
            }
            // Keeps the subtraction below from wrapping, and catches a negative length from the
            // long form.
            if (c.packet_length < static_cast<int64_t>(fixed)) fail("bad packet length", start);
            size_t n = static_cast<size_t>(c.packet_length) - fixed;
            need(n);
            c.raster.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            try {
                c.bitmap = decode_raster(c.raster.data(), n, c.width, c.height, c.dyn_f, c.black_first);
            } catch (const std::runtime_error& e) {
                // Adds the character and the offset of its command; the position inside e.what()
                // counts from the start of the raster.
                fail(std::string(e.what()) + " (character " + std::to_string(c.code) + ")", start);
            }
            f.chars.push_back(std::move(c));
            continue;
        }
        switch (flag) {
        case 240: case 241: case 242: case 243: {  // xxx1..xxx4
            uint32_t len = unsigned_be(static_cast<int>(flag - 239));
            need(len);
            at += len;
            break;
        }
        case 244:  // yyy
            unsigned_be(4);
            break;
        // The postamble is the only normal way out of the loop; a file that stops before it fails
        // in u8().
        case 245:  // post
            f.post_offset = start;
            while (at < bytes.size()) {
                if (bytes[at] != 246) fail("postamble holds something other than no-ops", at);
                ++at;
                ++f.trailing_no_ops;
            }
            f.length = bytes.size();
            return f;
        case 246:  // no-op
            break;
        default:
            fail("unexpected opcode " + std::to_string(flag), start);
        }
    }
}

PkFile read_pk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_pk(bytes);
}

}  // namespace qvtest

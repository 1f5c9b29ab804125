/*
 * Decodes a DVI byte vector into a list of commands and renders them as text, one line per
 * command. decode_dvi() reads the preamble, then loops over opcodes until post_post, then counts
 * the trailer bytes; all reads before the trailer go through a bounds-checked cursor. The first
 * error stops decoding, but the commands found so far are kept. format_command() relies on the
 * names and parameter order that decode_dvi() sets, and the trace functions put any error on a
 * last line.
 */
#include "dvi_trace.h"

#include <cstdio>

namespace qvtest {

namespace {

constexpr uint8_t op_set1 = 128, op_set_rule = 132, op_put1 = 133, op_put_rule = 137;
constexpr uint8_t op_nop = 138, op_bop = 139, op_eop = 140, op_push = 141, op_pop = 142;
constexpr uint8_t op_right1 = 143, op_w0 = 147, op_x0 = 152, op_down1 = 157, op_y0 = 161, op_z0 = 166;
constexpr uint8_t op_fnt_num_0 = 171, op_fnt1 = 235, op_xxx1 = 239, op_fnt_def1 = 243;
constexpr uint8_t op_pre = 247, op_post = 248, op_post_post = 249, trailer_byte = 223;

// Bounds-checked reading of the byte vector; a short read sets `failed`.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t pos = 0;
    bool failed = false;

    // pos never passes b.size(), so the subtraction cannot wrap. Comparing the remainder with n
    // also avoids an overflow that pos + n could have.
    bool have(size_t n) const { return !failed && b.size() - pos >= n; }
    uint64_t u(int n) {
        if (!have(static_cast<size_t>(n))) {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b[pos++];
        return v;
    }
    // Sign-extends an n-byte value by subtracting 2^(8n) when the top bit is set: the byte 254
    // gives 254 - 256 = -2. n must be 1..4 as used here; with 8 the doubled sign bit would be
    // shifted out.
    int64_t s(int n) {
        uint64_t v = u(n);
        if (failed) return 0;
        uint64_t sign = uint64_t{1} << (8 * n - 1);
        return (v & sign) ? static_cast<int64_t>(v) - static_cast<int64_t>(sign << 1) : static_cast<int64_t>(v);
    }
    std::string text(size_t n) {
        if (!have(n)) {
            failed = true;
            return {};
        }
        std::string t(reinterpret_cast<const char*>(b.data() + pos), n);
        pos += n;
        return t;
    }
};

std::string family(const char* base, int width) { return std::string(base) + std::to_string(width); }

}  // namespace

std::string quote_bytes(const std::string& text) {
    std::string r = "'";
    // unsigned char matters for bytes above 127: a negative char would be widened and print as
    // \xFFFFFFB0 instead of \xB0.
    for (unsigned char c : text) {
        // Quote and backslash are escaped like unprintable bytes, so a plain quote in the output
        // only ever opens or closes the string.
        if (c >= 32 && c < 127 && c != '\'' && c != '\\') {
            r.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        }
    }
    return r + "'";
}

DviDecode decode_dvi(const std::vector<uint8_t>& bytes) {
    DviDecode result;
    Cursor in{bytes};
    // Only records the error; each caller must return right after it, so the first error is the
    // one reported.
    auto fail = [&](size_t at, const std::string& what) {
        result.error = what;
        result.error_offset = at;
    };

    // Preamble.
    {
        DviCommand c;
        c.offset = 0;
        if (!in.have(1)) {
            fail(0, "empty file");
            return result;
        }
        c.opcode = static_cast<uint8_t>(in.u(1));
        if (c.opcode != op_pre) {
            fail(0, "first byte is " + std::to_string(c.opcode) + ", not pre (247)");
            return result;
        }
        c.name = "pre";
        // Braced initializers are evaluated left to right, so these reads follow the byte order of
        // the file. The same calls as function arguments would have no fixed order.
        c.params = {static_cast<int64_t>(in.u(1)), static_cast<int64_t>(in.u(4)), static_cast<int64_t>(in.u(4)),
                    in.s(4)};
        size_t k = static_cast<size_t>(in.u(1));
        c.text = in.text(k);
        if (in.failed) {
            fail(0, "preamble cut short");
            return result;
        }
        result.commands.push_back(std::move(c));
    }

    // Font definitions after post need no special case, since the loop runs on through post and
    // ends only at post_post or an error.
    for (;;) {
        size_t at = in.pos;
        if (!in.have(1)) {
            fail(at, "file ends before post_post");
            return result;
        }
        DviCommand c;
        c.offset = at;
        uint8_t op = static_cast<uint8_t>(in.u(1));
        c.opcode = op;
        bool done = false;
        // The tests run in ascending opcode order and mostly check just the upper bound, relying
        // on earlier branches to exclude lower values. Reordering them would misname commands.
        if (op < op_set1) {
            c.name = "set_char";
            c.params = {op};
        } else if (op < op_set_rule) {
            int n = op - op_set1 + 1;
            c.name = family("set", n);
            // One to three bytes are read as unsigned, four as signed: set1 with byte 200 gives
            // 200, while set4 with four bytes of 255 gives -1. The put, fnt, xxx and fnt_def
            // numbers follow the same rule.
            c.params = {n == 4 ? in.s(4) : static_cast<int64_t>(in.u(n))};
        } else if (op == op_set_rule || op == op_put_rule) {
            c.name = op == op_set_rule ? "set_rule" : "put_rule";
            int64_t a = in.s(4);
            int64_t b = in.s(4);
            c.params = {a, b};
        } else if (op < op_put_rule) {
            // Opcode 134 gives 134 - 133 + 1 = 2, so put2. Opcode 132 lies below this family and
            // was taken by the rule branch before.
            int n = op - op_put1 + 1;
            c.name = family("put", n);
            c.params = {n == 4 ? in.s(4) : static_cast<int64_t>(in.u(n))};
        } else if (op == op_nop) {
            c.name = "nop";
        } else if (op == op_bop) {
            c.name = "bop";
            // Ten counts followed by the pointer to the previous page, which format_command()
            // expects at index 10.
            for (int i = 0; i < 11; ++i) c.params.push_back(in.s(4));
        } else if (op == op_eop) {
            c.name = "eop";
        } else if (op == op_push) {
            c.name = "push";
        } else if (op == op_pop) {
            c.name = "pop";
        } else if (op < op_w0) {
            int n = op - op_right1 + 1;
            c.name = family("right", n);
            c.params = {in.s(n)};
        } else if (op < op_down1) {
            // w0..w4 and x0..x4.
            const char* base = op < op_x0 ? "w" : "x";
            // No + 1 here, because the family starts at its *0 form: opcode 150 gives 150 - 147 =
            // 3, so w3, while 147 gives w0, which has no parameter.
            int n = op - (op < op_x0 ? op_w0 : op_x0);
            c.name = family(base, n);
            if (n > 0) c.params = {in.s(n)};
        } else if (op < op_y0) {
            int n = op - op_down1 + 1;
            c.name = family("down", n);
            c.params = {in.s(n)};
        } else if (op < op_fnt_num_0) {
            const char* base = op < op_z0 ? "y" : "z";
            int n = op - (op < op_z0 ? op_y0 : op_z0);
            c.name = family(base, n);
            if (n > 0) c.params = {in.s(n)};
        } else if (op < op_fnt1) {
            c.name = "fnt_num";
            c.params = {op - op_fnt_num_0};
        } else if (op < op_xxx1) {
            int n = op - op_fnt1 + 1;
            c.name = family("fnt", n);
            c.params = {n == 4 ? in.s(4) : static_cast<int64_t>(in.u(n))};
        } else if (op < op_fnt_def1) {
            int n = op - op_xxx1 + 1;
            c.name = family("xxx", n);
            int64_t len = n == 4 ? in.s(4) : static_cast<int64_t>(in.u(n));
            // Tested separately because a failed read returns length 0, and the check below would
            // then report a length that was never in the file.
            if (in.failed) {
                fail(at, c.name + " cut short");
                return result;
            }
            // The negative case must come first, as the cast would turn it into a huge size.
            if (len < 0 || !in.have(static_cast<size_t>(len))) {
                fail(at, c.name + " of length " + std::to_string(len) + " runs past the end");
                return result;
            }
            c.params = {len};
            c.text = in.text(static_cast<size_t>(len));
        } else if (op < op_pre) {
            int n = op - op_fnt_def1 + 1;
            c.name = family("fnt_def", n);
            c.params = {n == 4 ? in.s(4) : static_cast<int64_t>(in.u(n))};
            c.params.push_back(static_cast<int64_t>(in.u(4)));  // checksum
            c.params.push_back(in.s(4));                         // scaled size
            c.params.push_back(in.s(4));                         // design size
            // Both length bytes stand before both strings, so they must be read before either
            // text.
            size_t a = static_cast<size_t>(in.u(1));
            size_t l = static_cast<size_t>(in.u(1));
            c.area = in.text(a);
            c.text = in.text(l);
        } else if (op == op_pre) {
            fail(at, "pre inside the file");
            return result;
        } else if (op == op_post) {
            c.name = "post";
            c.params = {in.s(4), static_cast<int64_t>(in.u(4)), static_cast<int64_t>(in.u(4)), in.s(4),
                        in.s(4), in.s(4), static_cast<int64_t>(in.u(2)), static_cast<int64_t>(in.u(2))};
        } else if (op == op_post_post) {
            c.name = "post_post";
            c.params = {in.s(4), static_cast<int64_t>(in.u(1))};
            // Leaves the loop only after the check for a short read, so an incomplete post_post is
            // an error and not a normal end.
            done = true;
        } else {
            // Opcodes 250..255 are kept as commands without operands, and decoding resumes at the
            // very next byte.
            c.name = "undefined";
            c.params = {op};
        }
        // Covers every branch above. The incomplete command is not added to the list, and the
        // error carries the offset of its opcode.
        if (in.failed) {
            fail(at, c.name + " cut short");
            return result;
        }
        result.commands.push_back(std::move(c));
        if (done) break;
    }

    // Trailer.
    DviCommand t;
    t.offset = in.pos;
    t.opcode = trailer_byte;
    t.name = "trailer";
    size_t count = 0;
    while (in.pos < bytes.size()) {
        if (bytes[in.pos] != trailer_byte) {
            // The bytes counted so far are still reported as a trailer before the error, which
            // points at the offending byte itself. A file ending right after post_post gets a
            // trailer with count 0.
            t.params = {static_cast<int64_t>(count)};
            result.commands.push_back(t);
            fail(in.pos, "trailer byte " + std::to_string(bytes[in.pos]) + " is not 223");
            return result;
        }
        ++count;
        ++in.pos;
    }
    t.params = {static_cast<int64_t>(count)};
    result.commands.push_back(t);
    return result;
}

std::string format_command(const DviCommand& c, const TraceOptions& options) {
    std::string line;
    if (options.offsets) line = std::to_string(c.offset) + ": ";
    line += c.name;
    auto num = [&](const char* key, int64_t v) {
        line += ' ';
        line += key;
        line += std::to_string(v);
    };
    // The fixed indexes below have no bounds checks, so a command built by hand needs as many
    // parameters as decode_dvi() stores for that name.
    const auto& p = c.params;
    if (c.name == "pre") {
        num("id=", p[0]);
        num("num=", p[1]);
        num("den=", p[2]);
        num("mag=", p[3]);
        line += ' ' + quote_bytes(c.text);
    } else if (c.name == "bop") {
        for (int i = 0; i < 10; ++i) num("", p[static_cast<size_t>(i)]);
        // With both `pointers` and `offsets` off, a line holds no file position, so moving a page
        // within the file leaves its line unchanged.
        if (options.pointers) num("p=", p[10]);
    } else if (c.name == "post") {
        if (options.pointers) num("p=", p[0]);
        num("num=", p[1]);
        num("den=", p[2]);
        num("mag=", p[3]);
        num("l=", p[4]);
        num("u=", p[5]);
        num("s=", p[6]);
        num("t=", p[7]);
    } else if (c.name == "post_post") {
        if (options.pointers) num("q=", p[0]);
        num("id=", p[1]);
    } else if (c.name.rfind("fnt_def", 0) == 0) {
        num("", p[0]);
        num("c=", p[1]);
        num("s=", p[2]);
        num("d=", p[3]);
        line += ' ' + quote_bytes(c.area) + ' ' + quote_bytes(c.text);
    } else if (c.name.rfind("xxx", 0) == 0) {
        // The stored length is left out because the quoted text already shows it.
        line += ' ' + quote_bytes(c.text);
    } else {
        for (int64_t v : p) num("", v);
    }
    return line;
}

std::vector<std::string> dvi_trace_lines(const std::vector<uint8_t>& bytes, const TraceOptions& options) {
    DviDecode d = decode_dvi(bytes);
    std::vector<std::string> lines;
    // One extra place for the error line.
    lines.reserve(d.commands.size() + 1);
    for (const DviCommand& c : d.commands) lines.push_back(format_command(c, options));
    if (!d.error.empty()) lines.push_back("error at " + std::to_string(d.error_offset) + ": " + d.error);
    return lines;
}

std::string dvi_trace(const std::vector<uint8_t>& bytes, const TraceOptions& options) {
    std::string r;
    for (const std::string& l : dvi_trace_lines(bytes, options)) r += l + "\n";
    return r;
}

}  // namespace qvtest

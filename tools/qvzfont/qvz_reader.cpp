/*
 * Reads a font file back and turns a glyph's stored bytes into drawing commands. read_font_file
 * collects the bytes and parse_font_file checks the header and tables, keeping the whole file in
 * the FontFile. program_bytes then cuts out and decodes one glyph on request, and parse_program
 * resolves the result into absolute points that list_program prints. Decoded bytes may run past
 * the end of the program, so parse_program is what finds the true end.
 */
#include "qvz_reader.h"

#include <stdexcept>

#include "console.h"
#include "glyph_program.h"
#include "streams.h"

namespace qvzfont {

namespace {

constexpr size_t read_buffer = 16384;

uint32_t get_le32(const Bytes& b, size_t offset) {
    return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
           static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

}  // namespace

// Each size check comes before the reads it covers. The offsets and the tree's node numbers are
// only copied here; program_bytes and decode_bits check them when a glyph is asked for.
FontFile parse_font_file(const Bytes& bytes) {
    FontFile f;
    if (bytes.size() < header_size) throw std::runtime_error("shorter than the 12-byte header");
    if (bytes[0] != file_magic || bytes[1] != file_magic || bytes[3] != 0)
        throw std::runtime_error("not an outline font file (bad magic)");
    if (bytes[2] < 1 || bytes[2] > 3) throw std::runtime_error("unknown file type " + std::to_string(bytes[2]));
    f.type = static_cast<FileType>(bytes[2]);
    f.first_glyph = get_le16(bytes, 4);
    f.last_glyph = get_le16(bytes, 6);
    f.x_unit = get_le16(bytes, 8);
    f.y_unit = get_le16(bytes, 10);
    if (f.glyph_count() < 1) throw std::runtime_error("last glyph below first glyph");
    if (f.x_unit == 0 || f.y_unit == 0) throw std::runtime_error("zero coordinate unit");
    size_t pos = header_size;
    if (f.type == FileType::records) {
        if (bytes.size() < record_data_start) throw std::runtime_error("type-2 header cut short");
        f.record_length = get_le16(bytes, pos);
    } else {
        // One entry more than there are glyphs, since the last one marks the end of the last
        // glyph. For glyphs 100 to 102 this reads 4 entries, or 16 bytes.
        size_t n = static_cast<size_t>(f.glyph_count()) + 1;
        if (bytes.size() < pos + 4 * n) throw std::runtime_error("offset index cut short");
        for (size_t i = 0; i < n; ++i) f.offsets.push_back(get_le32(bytes, pos + 4 * i));
        pos += 4 * n;
        if (f.type == FileType::coded) {
            if (bytes.size() < pos + tree_block_size) throw std::runtime_error("tree block cut short");
            size_t nodes = bytes[pos];
            pos += tree_block_size;
            if (bytes.size() < pos + node_size * nodes) throw std::runtime_error("decoding tree cut short");
            for (size_t j = 0; j < nodes; ++j) {
                size_t p = pos + node_size * j;
                f.nodes.push_back(HuffNode{bytes[p], bytes[p + 1], bytes[p + 2], bytes[p + 3]});
            }
        }
    }
    f.data = bytes;
    return f;
}

FontFile read_font_file(const std::string& path) {
    qv::InputStream in;
    if (!in.open(path, read_buffer)) throw std::runtime_error("cannot open " + path);
    Bytes bytes;
    unsigned char chunk[read_buffer];
    for (;;) {
        size_t n = in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A full chunk leads to another read, even if the file ends exactly there. A short one
        // ends the loop, and the error check below then tells a failure from a normal end.
        if (n < sizeof chunk) break;
    }
    if (in.read_error()) throw std::runtime_error("cannot read " + path);
    try {
        return parse_font_file(bytes);
    } catch (const std::runtime_error& e) {
        // Parsing knows only the bytes, so the path is put in front of its message here.
        throw std::runtime_error(path + ": " + e.what());
    }
}

// The index g counts from 0 within the file, whatever first_glyph is, and must match the index
// used for scrambling.
Bytes FontFile::program_bytes(int g) const {
    if (g < 0 || g >= glyph_count()) throw std::runtime_error("no glyph " + std::to_string(g));
    uint64_t begin, end;
    if (type == FileType::records) {
        begin = record_data_start + static_cast<uint64_t>(g) * record_length;
        end = begin + record_length;
    } else {
        begin = offsets[static_cast<size_t>(g)];
        end = offsets[static_cast<size_t>(g) + 1];
    }
    // With begin no greater than end, testing end against the size bounds both. This is also where
    // offsets that run backwards are caught.
    if (end < begin || end > data.size())
        throw std::runtime_error("glyph " + std::to_string(g) + " lies outside the file");
    Bytes stored(data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(end));
    // A code takes at least one bit, so eight per stored byte is an upper limit and decoding runs
    // until the bits are used up. Padding can add bytes: if 00 stands for 255, three padding zeros
    // yield one extra 255 and an unfinished code that is dropped.
    if (type == FileType::coded) return decode_bits(stored, nodes, stored.size() * 8);
    return descramble(stored, g);
}

// Keeps a current point across commands, and each delta moves on from it. The position is not
// reset at the end of a contour, only by an absolute command.
std::vector<Command> parse_program(const Bytes& program, int x_unit, int y_unit, size_t* used) {
    std::vector<Command> out;
    size_t i = 0;
    int x = 0, y = 0;
    auto byte = [&]() -> int {
        if (i >= program.size()) throw std::runtime_error("program ends without end of glyph");
        return program[i++];
    };
    auto apply = [&](int dx, int dy) {
        x += dx;
        // One subtraction is enough while both the coordinate and the delta are below the unit. On
        // a 256 grid, 200 with a delta of 100 gives 300 and wraps to 44, a move of 156 backwards.
        if (x >= x_unit) x -= x_unit;
        y += dy;
        if (y >= y_unit) y -= y_unit;
        return std::pair<int, int>{x, y};
    };
    for (;;) {
        Command c;
        c.op = static_cast<uint8_t>(byte());
        if (c.op == cmd_absolute) {
            x = y = 0;
            // Declaring the two in one statement reads x before y for certain. Calls placed
            // directly in the arguments of apply could run in either order.
            int dx = byte(), dy = byte();
            c.points.push_back(apply(dx, dy));
        } else if (c.op == cmd_relative) {
            int dx = byte(), dy = byte();
            c.points.push_back(apply(dx, dy));
        } else if (c.op == cmd_run) {
            for (;;) {
                int dx = byte(), dy = byte();
                // Only a pair of two zeros ends the run; a horizontal or vertical move has a
                // single zero and counts as a point.
                if (dx == 0 && dy == 0) break;
                c.points.push_back(apply(dx, dy));
            }
        } else if (c.op == cmd_curve) {
            // Each delta starts from the point before it, so the second control point is relative
            // to the first and the end to the second.
            for (int k = 0; k < 3; ++k) {
                int dx = byte(), dy = byte();
                c.points.push_back(apply(dx, dy));
            }
        } else if (c.op != cmd_end_contour && c.op != cmd_end_glyph) {
            throw std::runtime_error("invalid command " + std::to_string(c.op) + " at byte " + std::to_string(i - 1));
        }
        out.push_back(std::move(c));
        // The command has been moved into the list, so its op is read from there.
        if (out.back().op == cmd_end_glyph) break;
    }
    // Reached only on success; when an exception is thrown, the caller's value stays as it was.
    if (used) *used = i;
    return out;
}

std::string list_program(const std::vector<Command>& commands) {
    std::string text;
    for (const Command& c : commands) {
        switch (c.op) {
        case cmd_absolute: text += "move"; break;
        case cmd_relative: text += "line"; break;
        case cmd_run: text += "lines"; break;
        case cmd_curve: text += "curve"; break;
        case cmd_end_contour: text += "close"; break;
        default: text += "end"; break;
        }
        for (auto [x, y] : c.points) text += qv::strprintf(" %d,%d", x, y);
        text += "\n";
    }
    return text;
}

}  // namespace qvzfont

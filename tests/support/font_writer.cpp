/*
 * Builds outline font files in memory from plain glyph programs. build_font writes a 12-byte
 * little-endian header, then fixed-length records for type 2, or a table of offsets followed by
 * the glyph data for the other types. For type 3 the byte counts become a Huffman tree,
 * collect_codes reads the bit strings off it, and encode_program writes those strings; otherwise
 * scramble_program is keyed by the glyph's index in the list. OutlineProgram keeps its current
 * point between calls, so the order of calls decides the deltas.
 */
#include "font_writer.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>

#include "keys.h"

namespace qvtest {

namespace {

void put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Links are node numbers counted from 1, and a link of 0 marks that bit's value as a leaf, which
// is why node j sits at nodes[j - 1].
void collect_codes(CodeTree& tree) {
    tree.codes.fill(std::string());
    if (tree.nodes.empty()) return;
    std::vector<bool> seen(256, false);
    // Depth-first from the root; a node already on the way is not entered
    // again, so hand-made trees with loops are read safely.
    std::function<void(int, std::string&, std::vector<bool>&)> visit = [&](int j, std::string& path,
                                                                             std::vector<bool>& on_path) {
        if (j < 1 || j > static_cast<int>(tree.nodes.size()) || on_path[j]) return;
        on_path[j] = true;
        const TreeNode& n = tree.nodes[j - 1];
        for (int bit = 0; bit < 2; ++bit) {
            int next = bit ? n.next1 : n.next0;
            int value = bit ? n.value1 : n.value0;
            path.push_back(bit ? '1' : '0');
            // Bit 0 is tried first and the first path wins, so a root with the same value on both
            // sides gives that value the code "0".
            if (next == 0) {
                if (!seen[value]) {
                    seen[value] = true;
                    tree.codes[value] = path;
                }
            } else {
                visit(next, path, on_path);
            }
            path.pop_back();
        }
        on_path[j] = false;
    };
    std::string path;
    std::vector<bool> on_path(257, false);
    visit(1, path, on_path);
}

}  // namespace

CodeTree tree_from_nodes(std::vector<TreeNode> nodes) {
    CodeTree tree;
    tree.nodes = std::move(nodes);
    collect_codes(tree);
    return tree;
}

CodeTree build_code_tree(const std::vector<Bytes>& programs) {
    std::array<uint64_t, 256> count{};
    for (const Bytes& p : programs)
        for (uint8_t b : p) ++count[b];
    std::vector<int> used;
    for (int v = 0; v < 256; ++v)
        if (count[v]) used.push_back(v);
    // With fewer than two values nothing is merged, so there would be no inner node to take as the
    // root. An empty input gets a tree for value 0.
    if (used.size() <= 1) {
        uint8_t v = used.empty() ? 0 : static_cast<uint8_t>(used[0]);
        return tree_from_nodes({TreeNode{v, v, 0, 0}});
    }

    // Huffman's construction.  Items below 256 are leaves (byte values),
    // items from 256 on are inner nodes in the order they were made.
    struct Inner {
        int child[2];
    };
    std::vector<Inner> inner;
    using Item = std::pair<uint64_t, int>;
    // Pairs compare by count, then by item number, so ties resolve the same way on each run. With
    // counts 1, 1 and 2 for 65, 66 and 67, the first merge makes item 256 with count 2; 67 still
    // comes out before it, giving 67 = 0, 65 = 10, 66 = 11.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (int v : used) queue.push({count[v], v});
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        inner.push_back(Inner{{a.second, b.second}});
        queue.push({a.first + b.first, 256 + static_cast<int>(inner.size()) - 1});
    }
    // Number the inner nodes breadth first from the root, which becomes 1.
    std::vector<int> number(inner.size(), 0);
    std::vector<int> order{queue.top().second - 256};
    number[order[0]] = 1;
    // order grows while it is walked. A child's number is its future position plus one, so
    // nodes[i] ends up as node i + 1; 256 leaves make 255 inner nodes, so the number fits a byte.
    for (size_t i = 0; i < order.size(); ++i)
        for (int c : inner[order[i]].child)
            if (c >= 256) {
                number[c - 256] = static_cast<int>(order.size()) + 1;
                order.push_back(c - 256);
            }
    std::vector<TreeNode> nodes(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const Inner& in = inner[order[i]];
        TreeNode& n = nodes[i];
        for (int bit = 0; bit < 2; ++bit) {
            int c = in.child[bit];
            uint8_t value = c < 256 ? static_cast<uint8_t>(c) : 0;
            uint8_t next = c < 256 ? 0 : static_cast<uint8_t>(number[c - 256]);
            (bit ? n.value1 : n.value0) = value;
            (bit ? n.next1 : n.next0) = next;
        }
    }
    return tree_from_nodes(std::move(nodes));
}

Bytes encode_program(const Bytes& program, const CodeTree& tree) {
    Bytes out;
    int bits = 0;
    uint8_t cur = 0;
    for (uint8_t b : program) {
        const std::string& code = tree.codes[b];
        if (code.empty()) throw std::invalid_argument("byte value without a code");
        for (char c : code) {
            cur = static_cast<uint8_t>((cur << 1) | (c == '1'));
            if (++bits == 8) {
                out.push_back(cur);
                bits = 0;
                cur = 0;
            }
        }
    }
    // The leftover bits move to the top: 101 is held as 5 and written as 0xA0.
    if (bits) out.push_back(static_cast<uint8_t>(cur << (8 - bits)));
    return out;
}

// The two key positions start from the glyph number and step in opposite directions for each byte:
// glyph 20 starts at 3 and 1, then uses 2 and 2. glyph must not be negative, since the remainders
// index the key tables.
Bytes scramble_program(const Bytes& program, int32_t glyph) {
    Bytes out;
    int p17 = glyph % 17;
    int p19 = glyph % 19;
    for (uint8_t p : program) {
        int key = qv::key17[p17] ^ qv::key19[p19];
        out.push_back(static_cast<uint8_t>((((p - p17) ^ key) + p19) & 0xFF));
        p17 = p17 == 0 ? 16 : p17 - 1;
        p19 = p19 == 18 ? 0 : p19 + 1;
    }
    return out;
}

Bytes build_font(const FontLayout& layout) {
    Bytes out{0xFD, 0xFD, static_cast<uint8_t>(layout.type), 0};
    size_t count = layout.glyphs.size();
    put16(out, layout.first_glyph);
    put16(out, layout.last_glyph ? *layout.last_glyph : static_cast<uint32_t>(layout.first_glyph + count - 1));
    put16(out, layout.x_unit);
    put16(out, layout.y_unit);

    if (layout.type == 2) {
        size_t longest = 0;
        for (const Bytes& g : layout.glyphs) longest = std::max(longest, g.size());
        uint16_t length = layout.record_length ? *layout.record_length : static_cast<uint16_t>(longest);
        put16(out, length);
        put16(out, 0);
        for (size_t i = 0; i < count; ++i) {
            Bytes g = layout.glyphs[i];
            // Padding comes before scrambling, so the zeros are scrambled too unless the glyphs
            // are stored as given. A program longer than the record is cut.
            g.resize(length, 0);
            Bytes s = layout.stored_as_given ? g : scramble_program(g, static_cast<int32_t>(i));
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }

    std::vector<Bytes> stored;
    CodeTree tree;
    if (layout.type == 3) tree = layout.tree ? *layout.tree : build_code_tree(layout.glyphs);
    for (size_t i = 0; i < count; ++i) {
        if (layout.stored_as_given)
            stored.push_back(layout.glyphs[i]);
        else if (layout.type == 3)
            stored.push_back(encode_program(layout.glyphs[i], tree));
        else
            stored.push_back(scramble_program(layout.glyphs[i], static_cast<int32_t>(i)));
    }
    // There is one offset more than there are glyphs, so that each glyph ends where the next
    // offset points. Two glyphs put the data at 12 + 12 = 24; a three-node tree adds 4 + 12 and
    // moves it to 40.
    size_t data_start = out.size() + 4 * (count + 1);
    if (layout.type == 3) data_start += 4 + 4 * tree.nodes.size();
    uint32_t pos = static_cast<uint32_t>(data_start);
    for (const Bytes& s : stored) {
        put32(out, pos);
        pos += static_cast<uint32_t>(s.size());
    }
    put32(out, pos);
    if (layout.type == 3) {
        out.push_back(static_cast<uint8_t>(tree.nodes.size()));
        out.push_back(0);
        out.push_back(0);
        out.push_back(0);
        for (const TreeNode& n : tree.nodes) {
            out.push_back(n.value0);
            out.push_back(n.value1);
            out.push_back(n.next0);
            out.push_back(n.next1);
        }
    }
    for (const Bytes& s : stored) out.insert(out.end(), s.begin(), s.end());
    return out;
}

namespace {
// Wraps a backward move by one unit: from 96 to 16 with unit 128 gives 48. Forward moves are not
// wrapped, so one above 255 throws.
uint8_t delta(int32_t from, int32_t to, int32_t unit) {
    int32_t d = to - from;
    if (d < 0) d += unit;
    if (d < 0 || d > 255) throw std::invalid_argument("move does not fit a one-byte delta");
    return static_cast<uint8_t>(d);
}
}  // namespace

OutlineProgram& OutlineProgram::point(DevicePoint p, bool absolute) {
    int32_t x = p.col * grid_, y = p.row * grid_;
    // An absolute point is measured from the origin. With grid 8, (2, 2) writes 0 16 16 and a
    // following (12, 2) writes 1 80 0.
    if (absolute) {
        x_ = 0;
        y_ = 0;
    }
    bytes_.push_back(absolute ? 0 : 1);
    bytes_.push_back(delta(x_, x, x_unit_));
    bytes_.push_back(delta(y_, y, y_unit_));
    x_ = x;
    y_ = y;
    return *this;
}

OutlineProgram& OutlineProgram::contour(const std::vector<DevicePoint>& points) {
    for (size_t i = 0; i < points.size(); ++i) point(points[i], i == 0);
    return end_contour();
}

OutlineProgram& OutlineProgram::end_contour() {
    bytes_.push_back(254);
    return *this;
}

OutlineProgram& OutlineProgram::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes OutlineProgram::end() {
    Bytes b = bytes_;
    b.push_back(255);
    return b;
}

std::vector<std::string> bitmap_rows(const uint8_t* bitmap, int32_t row_pixels, int32_t rows) {
    int32_t row_bytes = (row_pixels + 7) / 8;
    std::vector<std::string> out;
    for (int32_t r = 0; r < rows; ++r) {
        std::string line;
        for (int32_t c = 0; c < row_pixels; ++c)
            line.push_back((bitmap[r * row_bytes + c / 8] & (0x80 >> (c % 8))) ? '#' : '.');
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> picture(int32_t row_pixels, int32_t rows, const std::vector<Span>& spans) {
    std::vector<std::string> out(rows, std::string(row_pixels, '.'));
    // Both ends of a span are included, and at() throws for a span that leaves the picture.
    for (const Span& s : spans)
        for (int32_t c = s.first; c <= s.last; ++c) out.at(s.row).at(c) = '#';
    return out;
}

}  // namespace qvtest

/*
 * Turns glyph programs into a font file and supplies the inverse transforms that read one back.
 * assemble_font writes the header and then one of three layouts. Records and indexed files pass
 * each program through scramble, while coded files count the bytes of all programs together, build
 * one shared prefix code and pack each program with encode_bits. decode_bits and descramble
 * reverse these steps given the same nodes or the same glyph index. Nothing is kept between calls,
 * so equal input gives equal bytes.
 */
#include "qvz_file.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <tuple>

#include "keys.h"

namespace qvzfont {

namespace {

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Only the low 32 bits are written. The 64-bit parameter lets assemble_font add up positions
// without wrapping and check the final one afterwards.
void put32(Bytes& b, uint64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// A tree under construction: leaves are byte values, inner nodes have two
// children.
struct BuildNode {
    // Stays -1 in an inner node, which is how the code below tells the two kinds apart. Byte value
    // 0 is a valid leaf, so tests compare against 0 and not for truth.
    int symbol = -1;  // leaf: the byte value
    int child[2] = {-1, -1};
};

}  // namespace

// Repeatedly joins the two lightest nodes, then walks down from the root to number the inner nodes
// and collect the codes. With frequencies 5 for byte 0, 2 for byte 1 and 1 for byte 255, bytes 255
// and 1 join first with weight 3, and that node then joins byte 0. The codes become 1 for byte 0,
// 00 for byte 255 and 01 for byte 1.
DecodingTree build_decoding_tree(const std::array<uint64_t, 256>& frequencies) {
    std::vector<BuildNode> pool;
    // (weight, creation order, pool index); the smallest weight comes out
    // first, the earlier-made node on equal weights.
    using Entry = std::tuple<uint64_t, size_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (int s = 0; s < 256; ++s) {
        if (frequencies[static_cast<size_t>(s)] == 0) continue;
        BuildNode leaf;
        leaf.symbol = s;
        pool.push_back(leaf);
        // The creation order equals the pool index. Leaves enter by rising byte value and before
        // any inner node, so on equal weights the smaller byte comes out first and leaves precede
        // joined nodes.
        queue.emplace(frequencies[static_cast<size_t>(s)], pool.size() - 1,
                      static_cast<int>(pool.size() - 1));
    }
    if (queue.empty()) throw std::runtime_error("no program bytes to build a decoding tree from");

    DecodingTree tree;
    // A lone leaf has no children, so the numbering below would index the pool with -1. Its path
    // would also be empty, and encode_bits takes an empty code to mean that the byte has none.
    if (queue.size() == 1) {
        // One byte value: the root ends every code at once.
        auto s = static_cast<uint8_t>(pool[0].symbol);
        tree.nodes.push_back(HuffNode{s, s, 0, 0});
        tree.codes[s] = {false};
        return tree;
    }
    while (queue.size() > 1) {
        auto [w0, o0, a] = queue.top();
        queue.pop();
        auto [w1, o1, b] = queue.top();
        queue.pop();
        BuildNode inner;
        // The lighter node goes to the 0 side. Swapping the sides would keep the code lengths but
        // change the stored tree and every code.
        inner.child[0] = a;
        inner.child[1] = b;
        pool.push_back(inner);
        queue.emplace(w0 + w1, pool.size() - 1, static_cast<int>(pool.size() - 1));
    }
    int root = std::get<2>(queue.top());

    // Number the inner nodes breadth first from the root (node 1) and note
    // every leaf's path on the way.
    std::vector<int> order{root};
    std::vector<std::vector<bool>> path(pool.size());
    std::vector<int> number(pool.size(), 0);
    number[static_cast<size_t>(root)] = 1;
    // The list grows while it is walked, so the loop uses an index and asks for the size each
    // time. A node's number is the list's size just after it is added, which makes it the 1-based
    // position at which the node is stored later.
    for (size_t i = 0; i < order.size(); ++i) {
        const BuildNode& n = pool[static_cast<size_t>(order[i])];
        for (int side = 0; side < 2; ++side) {
            int c = n.child[side];
            path[static_cast<size_t>(c)] = path[static_cast<size_t>(order[i])];
            path[static_cast<size_t>(c)].push_back(side == 1);
            if (pool[static_cast<size_t>(c)].symbol < 0) {
                order.push_back(c);
                number[static_cast<size_t>(c)] = static_cast<int>(order.size());
            }
        }
    }
    // 256 leaves need 255 inner nodes, so the numbers always fit a byte.
    for (int idx : order) {
        const BuildNode& n = pool[static_cast<size_t>(idx)];
        HuffNode h;
        for (int side = 0; side < 2; ++side) {
            const BuildNode& c = pool[static_cast<size_t>(n.child[side])];
            uint8_t value = c.symbol >= 0 ? static_cast<uint8_t>(c.symbol) : 0;
            // Zero is free to mark the end of a code because numbers start at 1, and the root,
            // which has number 1, is nobody's child.
            uint8_t next = c.symbol >= 0 ? 0 : static_cast<uint8_t>(number[static_cast<size_t>(n.child[side])]);
            if (side == 0) {
                h.value0 = value;
                h.next0 = next;
            } else {
                h.value1 = value;
                h.next1 = next;
            }
        }
        tree.nodes.push_back(h);
    }
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i].symbol >= 0) tree.codes[static_cast<size_t>(pool[i].symbol)] = path[i];
    return tree;
}

// Bits fill each byte from the top down. With the codes 1, 01 and 00 for bytes 0, 1 and 255, the
// program 0, 1, 255 gives the bits 10100, stored as 0xA0 after padding. An empty program gives no
// bytes.
Bytes encode_bits(const Bytes& program, const DecodingTree& tree) {
    Bytes out;
    uint8_t current = 0;
    int used = 0;
    for (uint8_t byte : program) {
        const auto& code = tree.codes[byte];
        if (code.empty()) throw std::logic_error("program byte without a code");
        for (bool bit : code) {
            current = static_cast<uint8_t>(current | (bit ? 0x80 >> used : 0));
            if (++used == 8) {
                out.push_back(current);
                current = 0;
                used = 0;
            }
        }
    }
    if (used > 0) out.push_back(current);
    return out;
}

// Each pass of the outer loop starts at the root and yields one byte. A code cut off by the end of
// the bits is dropped, and a node number outside the list ends decoding with what was found so
// far. Since every step uses up a bit, even nodes that refer to each other in a circle cannot loop
// forever.
Bytes decode_bits(const Bytes& bits, const std::vector<HuffNode>& nodes, size_t count) {
    Bytes out;
    size_t byte = 0;
    int mask = 0;
    while (out.size() < count) {
        size_t node = 1;
        for (;;) {
            // An empty mask means that the current byte is used up. The index moves on as soon as
            // a byte is begun, so the bit is read from byte - 1.
            if (mask == 0) {
                if (byte >= bits.size()) return out;
                mask = 0x80;
                ++byte;
            }
            bool one = (bits[byte - 1] & mask) != 0;
            mask >>= 1;
            if (node == 0 || node > nodes.size()) return out;
            const HuffNode& n = nodes[node - 1];
            uint8_t next = one ? n.next1 : n.next0;
            if (next == 0) {
                out.push_back(one ? n.value1 : n.value0);
                break;
            }
            node = next;
        }
    }
    return out;
}

// The descrambler computes ((k17 ^ k19 ^ (b - p19)) + p17) mod 256; the
// scrambler undoes each step in reverse order.
Bytes scramble(const Bytes& program, int glyph) {
    Bytes out;
    out.reserve(program.size());
    int p17 = glyph % 17;
    int p19 = glyph % 19;
    for (uint8_t p : program) {
        int mixed = ((p - p17) & 0xFF) ^ qv::key17[p17] ^ qv::key19[p19];
        out.push_back(static_cast<uint8_t>((mixed + p19) & 0xFF));
        // One position steps down through 0 to 16 and the other up through 0 to 18. Glyph 20
        // starts at 3 and 1 and goes on with 2 and 2. descramble must step in exactly the same
        // way.
        p17 = p17 == 0 ? 16 : p17 - 1;
        p19 = p19 == 18 ? 0 : p19 + 1;
    }
    return out;
}

Bytes descramble(const Bytes& stored, int glyph) {
    Bytes out;
    out.reserve(stored.size());
    int p17 = glyph % 17;
    int p19 = glyph % 19;
    for (uint8_t b : stored) {
        // The difference b - p19 may be negative. The final mask still gives the right byte,
        // because the low eight bits of a sum or an exclusive or depend only on the low eight bits
        // of its operands.
        out.push_back(static_cast<uint8_t>(((qv::key17[p17] ^ qv::key19[p19] ^ (b - p19)) + p17) & 0xFF));
        p17 = p17 == 0 ? 16 : p17 - 1;
        p19 = p19 == 18 ? 0 : p19 + 1;
    }
    return out;
}

Bytes assemble_font(FileType type, uint16_t first_glyph, uint16_t x_unit, uint16_t y_unit,
                    const std::vector<Bytes>& programs) {
    if (programs.empty() || programs.size() > static_cast<size_t>(max_glyphs))
        throw std::runtime_error("a font file holds 1 to 3760 glyphs");
    // The check for an empty list has to come first, since with no programs and a first glyph of 0
    // the subtraction would wrap around.
    if (first_glyph + programs.size() - 1 > 0xFFFF)
        throw std::runtime_error("glyph numbers beyond 65535");
    if (x_unit == 0 || y_unit == 0) throw std::runtime_error("coordinate units must be nonzero");

    Bytes out;
    out.push_back(file_magic);
    out.push_back(file_magic);
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(0);
    put16(out, first_glyph);
    put16(out, static_cast<uint32_t>(first_glyph + programs.size() - 1));
    put16(out, x_unit);
    put16(out, y_unit);

    const int count = static_cast<int>(programs.size());
    if (type == FileType::records) {
        // Starting from 1 keeps the record length nonzero even if all programs are empty.
        size_t length = 1;
        for (const Bytes& p : programs) length = std::max(length, p.size());
        if (length > max_record_length)
            throw std::runtime_error("a glyph program is longer than a type-2 record can be (65535 bytes)");
        put16(out, static_cast<uint32_t>(length));
        put16(out, 0);
        for (int g = 0; g < count; ++g) {
            Bytes s = scramble(programs[static_cast<size_t>(g)], g);
            // The padding is added after scrambling, so it is stored as plain zeros. Descrambled,
            // it becomes arbitrary bytes behind the program, and a reader has to stop at the end
            // of glyph.
            s.resize(length, 0);
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }

    // Types 1 and 3: the stored glyphs first, then the index that points at
    // them.
    std::vector<Bytes> stored(programs.size());
    Bytes tree_part;
    if (type == FileType::indexed) {
        // The key positions come from the glyph's index in this file, counted from 0, and not from
        // its number with first_glyph added.
        for (int g = 0; g < count; ++g) stored[static_cast<size_t>(g)] = scramble(programs[static_cast<size_t>(g)], g);
    } else {
        std::array<uint64_t, 256> freq{};
        // One tree serves the whole font, so every byte that occurs in some program gets a code
        // and encode_bits cannot fail below.
        for (const Bytes& p : programs)
            for (uint8_t b : p) ++freq[b];
        DecodingTree tree = build_decoding_tree(freq);
        tree_part.push_back(static_cast<uint8_t>(tree.nodes.size()));
        tree_part.resize(tree_block_size, 0);
        for (const HuffNode& n : tree.nodes) {
            tree_part.push_back(n.value0);
            tree_part.push_back(n.value1);
            tree_part.push_back(n.next0);
            tree_part.push_back(n.next1);
        }
        for (int g = 0; g < count; ++g) stored[static_cast<size_t>(g)] = encode_bits(programs[static_cast<size_t>(g)], tree);
    }
    // Positions count from the start of the file. Two indexed programs of 5 and 7 bytes give 12 +
    // 4 * 3 = 24, then 29, and a closing entry of 36, the file's size. The extra entry lets a
    // reader take every glyph's end from the next entry.
    uint64_t position = header_size + 4 * (programs.size() + 1) + tree_part.size();
    for (const Bytes& s : stored) {
        put32(out, position);
        position += s.size();
    }
    // Positions never decrease, so checking the last one covers those already written.
    if (position > 0xFFFFFFFFu) throw std::runtime_error("font file beyond 4 GiB");
    put32(out, position);
    out.insert(out.end(), tree_part.begin(), tree_part.end());
    for (const Bytes& s : stored) out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace qvzfont

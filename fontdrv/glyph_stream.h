// The glyph byte stream: the program bytes of one glyph, fetched from the
// open font never past the glyph's length.  Types 1 and 2 descramble each
// byte with the two keys (glyph_keys); type 3 decodes codes of the font's
// tree from a register of fetched bits.  glyph_stream is the process-wide
// state between renders; a render works on a local copy (GlyphBytes) that
// reads a window of the font stream's buffer in place, loaded when it
// starts and stored back when it ends, by success or failure, so that its
// stores into the bitmap cannot alias the process-wide fields.
#pragma once

#include <cstdint>

#include "keys.h"
#include "open_font.h"
#include "state.h"

namespace qv {

struct GlyphStream {
    int32_t budget = 0;
    int pos17 = 0;
    int pos19 = 0;
    // Type 3: the bits of the glyph's file bytes that are fetched but not
    // yet decoded, the next one in the most significant place.  Bytes are
    // fetched ahead only within the glyph's length; a byte's fetch counts
    // for the failure rules only once one of its bits is needed.
    uint64_t bits = 0;
    int bit_count = 0;
    bool file_ended = false;  // the file ended inside the glyph's bytes
};
extern GlyphStream glyph_stream;

// Locates glyph g (0 <= g < glyph_count) and positions the font stream at
// its first byte; fails with 1 when the stream cannot be positioned.
void start_glyph(int32_t glyph);
// Resets the decoding state for glyph g (descrambler positions, bit mask).
void reset_glyph_decoding(int32_t glyph);
// The next program byte of the glyph.
int next_glyph_byte();

// The glyph's bytes as a render reads them: a window into the font
// stream's buffer, never longer than what is left of the glyph, read in
// place.  The stream is moved past what the window gave (sync) before it
// is read otherwise and when the render ends, so the stream position, the
// budget and every failure are those of fetching one byte at a time.
struct ByteWindow {
    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;
    const unsigned char* start = nullptr;
    int32_t budget = 0;  // glyph bytes not yet fetched, counted at `start`
    bool file_ended = false;
};
// The slow paths take and give the window by value, so that a render's
// copy never has its address taken: stores into the bitmap could
// otherwise alias it and force it back to memory after every pixel.
struct WindowByte {
    ByteWindow window;
    int byte;
};
// The window is used up: one byte through the stream, with the failure
// rules of a plain fetch (1 at the file's end, then 256 past the glyph's
// length), and a new window behind it.
WindowByte fetch_past_window(ByteWindow w);
// The same for the bit register, which reads ahead: -1 instead of a
// failure when the glyph's bytes or the file have ended.
WindowByte read_ahead_past_window(ByteWindow w);
// A code needs a bit beyond the bytes fetched: the fetch of the next byte
// fails, with 1 when the file has ended, otherwise with 256.
[[noreturn]] void glyph_bits_exhausted(ByteWindow w);
void sync_window(ByteWindow& w);
ByteWindow open_window(int32_t budget, bool file_ended);

namespace glyph_keys {
constexpr int size17 = 17;
constexpr int size19 = 19;
// The pairs of key positions, in the order a glyph's bytes step through
// them: cycle position j holds pos17 = -j mod 17 and pos19 = j mod 19, and
// the pair repeats after 323 bytes.  The tables run on past one cycle by a
// stream buffer, so that a window of bytes from any position is
// descrambled without wrapping.
constexpr int cycle = size17 * size19;
constexpr int cycle_table_size = cycle + static_cast<int>(font_stream_buffer);
struct CycleTables {
    uint8_t key[cycle_table_size];  // key17[pos17] ^ key19[pos19]
    uint8_t pos17[cycle_table_size];
    uint8_t pos19[cycle_table_size];
    uint16_t position[size17][size19];  // the cycle position of a pair
};
inline constexpr CycleTables cycle_tables = [] {
    CycleTables t{};
    for (int j = 0; j < cycle_table_size; ++j) {
        const int p17 = (size17 - j % size17) % size17;
        const int p19 = j % size19;
        t.key[j] = static_cast<uint8_t>(key17[p17] ^ key19[p19]);
        t.pos17[j] = static_cast<uint8_t>(p17);
        t.pos19[j] = static_cast<uint8_t>(p19);
        if (j < cycle) t.position[p17][p19] = static_cast<uint16_t>(j);
    }
    return t;
}();

// Program byte of file byte b at cycle position j: (key17 ^ key19 ^
// (b - pos19)) + pos17, in bytes.
inline int descramble(int b, int j) {
    const CycleTables& t = cycle_tables;
    return ((t.key[j] ^ (b - t.pos19[j])) + t.pos17[j]) & 0xFF;
}
}  // namespace glyph_keys

// Types 1 and 2 in a render: the window's bytes descrambled at once, into
// a buffer of the stream buffer's size.  Byte i of the window is the
// buffer's byte i; `position` is the cycle position of the window's first
// byte.
extern unsigned char descrambled[font_stream_buffer];
void descramble_window(const ByteWindow& w, int position);
struct ScrambledByte {
    ByteWindow window;
    int position;
    int byte;
};
// The window is used up: the next byte through the stream (fetch_past_window),
// descrambled at cycle position j, and the new window behind it.
ScrambledByte scrambled_past_window(ByteWindow w, int j);

struct GlyphBytes;
struct DecodedByte;
// A code longer than the lookup, bit by bit from the root (out of line,
// on a copy, like the window's slow paths).
DecodedByte decode_long_code(GlyphBytes b);

// glyph_stream as a render holds it.  Types 1 and 2 keep the cycle
// position of the window's first byte (see glyph_keys) instead of the two
// key positions, and read the descrambled buffer through their own
// pointer into it (`d`, up to `d_end`); the window's next byte follows
// from it when the window is left or stored.
struct GlyphBytes {
    ByteWindow w;
    int position = 0;
    uint64_t bits = 0;
    int bit_count = 0;
    const unsigned char* d = nullptr;
    const unsigned char* d_end = nullptr;

    // From glyph_stream and the font stream; opens a window (descrambled
    // for types 1 and 2).
    void load(bool scrambled) {
        const GlyphStream& g = glyph_stream;
        w = open_window(g.budget, g.file_ended);
        position = glyph_keys::cycle_tables.position[g.pos17 % glyph_keys::size17][g.pos19 % glyph_keys::size19];
        bits = g.bits;
        bit_count = g.bit_count;
        if (scrambled) {
            descramble_window(w, position);
            d = descrambled;
            d_end = descrambled + (w.end - w.start);
        }
    }
    // Syncs the stream and writes the state back to glyph_stream.
    void store() {
        if (d) w.next = w.start + (d - descrambled);
        const int j = (position + static_cast<int>(w.next - w.start)) % glyph_keys::cycle;
        sync_window(w);
        GlyphStream& g = glyph_stream;
        g.budget = w.budget;
        g.file_ended = w.file_ended;
        g.pos17 = glyph_keys::cycle_tables.pos17[j];
        g.pos19 = glyph_keys::cycle_tables.pos19[j];
        g.bits = bits;
        g.bit_count = bit_count;
    }

    // A file byte of the glyph.
    [[gnu::always_inline]] int fetch() {
        if (w.next != w.end) return *w.next++;
        const WindowByte r = fetch_past_window(w);
        w = r.window;
        return r.byte;
    }

    // Types 1 and 2: the next descrambled program byte.
    [[gnu::always_inline]] int scrambled_byte() {
        if (d != d_end) return *d++;
        w.next = w.end;
        const ScrambledByte r =
            scrambled_past_window(w, (position + static_cast<int>(w.next - w.start)) % glyph_keys::cycle);
        w = r.window;
        position = r.position;
        d = descrambled;
        d_end = descrambled + (w.end - w.start);
        return r.byte;
    }

    // Type 3: keeps at least 57 bits in the register while the glyph has
    // bytes: eight bytes at once while the window holds that many (bits
    // past the counted ones are then the bytes that follow, ORed again in
    // the same places by the next refill), else one at a time.
    [[gnu::always_inline]] void refill_bits() {
        if (w.end - w.next >= 8) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = (word << 8) | w.next[i];
            bits |= word >> bit_count;
            w.next += (63 - bit_count) >> 3;
            bit_count |= 56;
            return;
        }
        while (bit_count <= 56) {
            int c;
            if (w.next != w.end) {
                c = *w.next++;
            } else {
                const WindowByte r = read_ahead_past_window(w);
                w = r.window;
                if (r.byte < 0) return;
                c = r.byte;
            }
            bits |= static_cast<uint64_t>(c) << (56 - bit_count);
            bit_count += 8;
        }
    }

    // Type 3: the next program byte decoded through the font's tree.
    int coded_byte();
};

struct DecodedByte {
    GlyphBytes bytes;
    int value;
};

[[gnu::always_inline]] inline int GlyphBytes::coded_byte() {
    if (bit_count < huff_lookup_bits) refill_bits();
    const unsigned entry = font_state.huff_table[static_cast<size_t>(bits >> (64 - huff_lookup_bits))];
    if (entry & huff_leaf) {
        const int length = static_cast<int>((entry >> 8) & 0xF);
        if (length <= bit_count) {
            bits <<= length;
            bit_count -= length;
            return static_cast<int>(entry & 0xFF);
        }
        // The code's bits are not all there: the glyph ends inside it.
        glyph_bits_exhausted(w);
    }
    const DecodedByte r = decode_long_code(*this);
    *this = r.bytes;
    return r.value;
}

}  // namespace qv

// Run-length packing of one glyph bitmap into a PK raster.
//
// How it works.  A PK raster is either a plain bitmap (dyn_f 14: the pixels
// row after row with no padding) or a list of run lengths of alternating
// colour, each written as a "packed number" of one or more nybbles, with
// repeat counts that say "the row being painted is to be repeated r more
// times".  How many nybbles a number takes depends on dyn_f (0..13).
//
// The packer makes one pass over the pixels.  It walks the rows and
// collects the runs, letting a run flow on from the end of one row into
// the next.  After each row it visits it counts the rows below that equal
// it, if the row has at least one colour change (such rows are cheaper as
// a repeat count than as runs); those rows are marked and skipped, and the
// repeat count is appended, moved in front of the row's last run when that
// run lies wholly inside the row.  For every entry the exact number of
// nybbles it will take under each of the 14 dyn_f values is counted
// (add_run does it entry by entry; pkbitimage counts the small values in
// buckets between the limits where a count changes and folds them into the
// same 14 sums at the end).  So once the pixels are read, the cheapest
// dyn_f and the packed length are known without a trial encoding; only the
// chosen form (packed, or plain when that is not longer) is written, into
// the work buffer.
//
// Speed: pixels are read 64 at a time, each byte's bits reversed so that
// the first pixel is the lowest bit, and runs found by trailing-zero
// counts, so a stretch of one colour (whole 0x00 or 0xFF bytes included)
// costs one step per 64 pixels; rows are compared 8 bytes at a time; the
// packed numbers are appended without a branch when the work buffer has
// room to spare; nothing is allocated per glyph but the reused row marks.

#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "console.h"
#include "fatal.h"
#include "pk.h"
#include "state.h"

namespace qv {

PackState pack_state;

int32_t pk_dyn_f() { return pack_state.dyn_f; }
int32_t pk_black_first() { return pack_state.black_first; }

namespace {

// Makes room for one more entry in the run list.
inline void reserve_run(PackState& ps) {
    if (ps.run_count < ps.run_capacity) return;
    try {
        ps.runs.resize(static_cast<size_t>(ps.run_capacity) + pk_run_growth);
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_pack_runs_grow);
    } catch (const std::length_error&) {
        fatal("Insufficient memory!", line_pack_runs_grow);
    }
    ps.run_capacity += pk_run_growth;
}

inline void add_large_cost(PackState& ps, uint32_t v) {
    for (int f = 0; f < pk_dyn_f_count; ++f) ps.cost[f] += packed_nybbles(v, f);
}

// The nybble counts of the values below 256 change only at a few limits:
// at 1..13 (the one-nybble numbers of each dyn_f), at the two-nybble limit
// (13 - f) * 16 + f = 208 - 15 (13 - f), and at 253, the three-nybble limit
// of dyn_f 13.  pkbitimage counts its small values in buckets between those
// limits and turns the counts into the 14 sums at the end: the same
// figures add_run would have summed, for a fraction of the work.
//   bucket v (0..13):   the value v
//   bucket 14 + j:      values in 13 + 15j + 1 .. 28 + 15j (j = 0..12)
//   bucket 27:          209..253
//   bucket 28:          254..255
constexpr int cost_buckets = 29;
constexpr auto cost_bucket_of = [] {
    std::array<uint8_t, small_run_limit> table{};
    for (uint32_t v = 0; v < small_run_limit; ++v) {
        uint32_t bucket;
        if (v <= 13)
            bucket = v;
        else if (v <= 208)
            bucket = 14 + (v - 14) / 15;
        else if (v <= 253)
            bucket = 27;
        else
            bucket = 28;
        table[v] = static_cast<uint8_t>(bucket);
    }
    return table;
}();
static_assert(cost_bucket_of[28] == 14 && cost_bucket_of[29] == 15 && cost_bucket_of[208] == 26);

// Adds the nybble counts of the bucketed values to cost: each takes one
// nybble, one more above its dyn_f's one-nybble limit, one more above the
// two-nybble limit, and two more above the three-nybble limit.
inline void fold_cost_buckets(const uint32_t (&count)[cost_buckets], int64_t (&cost)[pk_dyn_f_count]) {
    // above[b]: values in buckets b and higher.  Bucket 0 holds the
    // entries that take no nybbles here (repeat counts of 1).
    int64_t above[cost_buckets + 1];
    above[cost_buckets] = 0;
    for (int b = cost_buckets - 1; b >= 1; --b) above[b] = above[b + 1] + count[b];
    above[0] = above[1];
    for (int f = 0; f < pk_dyn_f_count; ++f) {
        cost[f] += above[0] + above[f + 1] + above[27 - f];
        if (f == 13) cost[f] += 2 * above[28];
    }
}

// Packed output goes through a sink.  BufferSink takes one nybble at a time
// and checks the buffer limit at each byte (put_nybble); FastSink below is
// pkbitimage's; GlobalSink passes each nybble to put_nybble.
struct BufferSink {
    unsigned char* buffer;
    size_t out;
    size_t start;
    bool half_full;
    uint8_t high;
    [[gnu::always_inline]] void put(unsigned v) {
        if (!half_full) {
            high = static_cast<uint8_t>(v & 15);
            half_full = true;
            return;
        }
        if (out - start > work_buffer_size - 1) fatal("Insufficient buffer size!", line_pack_packed_full);
        buffer[out++] = static_cast<unsigned char>(high * 16 + (v & 15));
        half_full = false;
    }
};

// The packed numbers below 256 of every dyn_f, ready to append: up to three
// nybbles, the first in the highest place, in the low 12 bits, and their
// count above them.
struct SmallCodeTable {
    uint16_t entry[pk_dyn_f_count][small_run_limit];
};
constexpr int small_code_count_shift = 12;

// Appends nybbles to the work buffer through a 64-bit accumulator, four
// bytes at a time.  The caller has made sure the whole raster fits.
struct FastSink {
    unsigned char* buffer;
    size_t out = 0;
    uint64_t acc = 0;
    int nybbles = 0;  // waiting in acc, below 8 between calls
    [[gnu::always_inline]] void put_code(uint32_t code, int count) {
        acc = (acc << (4 * count)) | code;
        nybbles += count;
        if (nybbles >= 8) {
            const uint32_t word = static_cast<uint32_t>(acc >> (4 * (nybbles - 8)));
            buffer[out] = static_cast<unsigned char>(word >> 24);
            buffer[out + 1] = static_cast<unsigned char>(word >> 16);
            buffer[out + 2] = static_cast<unsigned char>(word >> 8);
            buffer[out + 3] = static_cast<unsigned char>(word);
            out += 4;
            nybbles -= 8;
        }
    }
    [[gnu::always_inline]] void put(unsigned v) { put_code(v & 15, 1); }
    // The last nybbles, padded with a 0 nybble to a whole byte.
    void finish() {
        if (nybbles & 1) put_code(0, 1);
        for (int k = nybbles - 2; k >= 0; k -= 2) buffer[out++] = static_cast<unsigned char>(acc >> (4 * k));
        nybbles = 0;
    }
};

// The big-endian bytes of a 64-bit word, as memcpy would store them.
inline uint64_t big_endian(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// FastSink without a branch per number, for rasters that leave 8 bytes of
// the work buffer free behind them: every number stores the accumulator's
// eight bytes and moves on by the whole bytes it holds.
struct SlackSink {
    unsigned char* buffer;
    size_t out = 0;
    uint64_t acc = 0;  // waiting nybbles from the most significant end
    int shift = 0;     // bits waiting in acc: 0 or 4 between calls
    // A number's nybbles already at the top of a word (see
    // aligned_code_table), with their count in the low four bits.
    [[gnu::always_inline]] void put_aligned(uint64_t e) {
        acc |= (e & ~UINT64_C(15)) >> shift;
        shift += 4 * static_cast<int>(e & 15);
        const uint64_t bytes = big_endian(acc);
        std::memcpy(buffer + out, &bytes, 8);
        out += static_cast<size_t>(shift >> 3);
        acc <<= shift & ~7;
        shift &= 7;
    }
    [[gnu::always_inline]] void put_code(uint32_t code, int count) {
        put_aligned((static_cast<uint64_t>(code) << (64 - 4 * count)) | static_cast<uint64_t>(count));
    }
    [[gnu::always_inline]] void put(unsigned v) { put_code(v & 15, 1); }
    // The last nybble, padded with a 0 nybble to a whole byte.
    void finish() {
        if (shift) buffer[out++] = static_cast<unsigned char>(acc >> 56);
        shift = 0;
    }
};
constexpr size_t sink_slack = 8;

struct GlobalSink {
    void put(unsigned v) { put_nybble(static_cast<int>(v)); }
};

template <typename Sink>
constexpr void write_packed_number(Sink& sink, uint32_t v, uint32_t d) {
    if (v <= d) {
        sink.put(v);
        return;
    }
    uint32_t hi = (v - d - 1) / 16;
    if (hi < 13 - d) {
        sink.put(hi + d + 1);
        sink.put((v - d - 1) % 16);
        return;
    }
    // Large number: k zero nybbles, then the k + 1 hexadecimal digits of j.
    uint32_t j = v - (13 - d) * 16 - d + 15;
    int digits = 0;
    for (uint32_t t = j; t != 0; t >>= 4) ++digits;
    for (int k = 1; k < digits; ++k) sink.put(0);
    for (int k = digits - 1; k >= 0; --k) sink.put((j >> (4 * k)) & 15);
}

constexpr SmallCodeTable make_small_code_table() {
    SmallCodeTable t{};
    for (int d = 0; d < pk_dyn_f_count; ++d) {
        for (uint32_t v = 1; v < small_run_limit; ++v) {
            struct Collect {
                uint32_t code = 0;
                int length = 0;
                constexpr void put(unsigned n) {
                    code = code * 16 + n;
                    ++length;
                }
            } c;
            write_packed_number(c, v, static_cast<uint32_t>(d));
            t.entry[d][v] = static_cast<uint16_t>(c.code | (static_cast<uint32_t>(c.length) << small_code_count_shift));
        }
    }
    return t;
}
constexpr SmallCodeTable small_code_table = make_small_code_table();
static_assert(small_code_table.entry[0][208] >> small_code_count_shift == 2 &&
              small_code_table.entry[13][14] >> small_code_count_shift == 3);

// small_code_table for SlackSink: each number's nybbles at the top of a
// 64-bit word and their count in its low four bits.
struct AlignedCodeTable {
    uint64_t entry[pk_dyn_f_count][small_run_limit];
};
constexpr AlignedCodeTable make_aligned_code_table() {
    AlignedCodeTable t{};
    for (int d = 0; d < pk_dyn_f_count; ++d) {
        for (uint32_t v = 1; v < small_run_limit; ++v) {
            const uint32_t e = small_code_table.entry[d][v];
            const uint32_t count = e >> small_code_count_shift;
            const uint64_t code = e & ((1u << small_code_count_shift) - 1);
            t.entry[d][v] = (code << (64 - 4 * count)) | count;
        }
    }
    return t;
}
constexpr AlignedCodeTable aligned_code_table = make_aligned_code_table();

[[gnu::always_inline]] inline void fast_packed_number(SlackSink& sink, const uint64_t* codes, uint32_t v, uint32_t d) {
    if (v < small_run_limit)
        sink.put_aligned(codes[v]);
    else
        write_packed_number(sink, v, d);
}

// A packed number below small_run_limit, from the tables.
[[gnu::always_inline]] inline void put_small(SlackSink& sink, const uint64_t* codes, uint32_t v) {
    sink.put_aligned(codes[v]);
}
template <typename Sink>
[[gnu::always_inline]] inline void put_small(Sink& sink, const uint16_t* codes, uint32_t v) {
    const uint32_t e = codes[v];
    sink.put_code(e & ((1u << small_code_count_shift) - 1), static_cast<int>(e >> small_code_count_shift));
}

template <typename Sink>
[[gnu::always_inline]] inline void fast_packed_number(Sink& sink, const uint16_t* codes, uint32_t v, uint32_t d) {
    if (v < small_run_limit) {
        const uint32_t e = codes[v];
        sink.put_code(e & ((1u << small_code_count_shift) - 1), static_cast<int>(e >> small_code_count_shift));
    } else {
        write_packed_number(sink, v, d);
    }
}

}  // namespace

void add_run(uint32_t entry) {
    PackState& ps = pack_state;
    reserve_run(ps);
    ps.runs[static_cast<size_t>(ps.run_count++)] = entry;
    uint32_t v;
    if (entry & pk_repeat_bit) {
        ++ps.repeat_entries;
        v = entry & ~pk_repeat_bit;
        if (v == 1) return;  // the single nybble 15, counted by repeat_entries
    } else {
        v = entry;
        if (v == 0) return;
    }
    if (v < small_run_limit) {
        const uint8_t* count = small_nybble_table.count[v];
        for (int f = 0; f < pk_dyn_f_count; ++f) ps.cost[f] += count[f];
    } else {
        add_large_cost(ps, v);
    }
}

void put_nybble(int v) {
    PackState& ps = pack_state;
    BufferSink sink{work_buffer.get(), ps.out, ps.out_start, ps.half_full, ps.high_nybble};
    sink.put(static_cast<unsigned>(v));
    ps.out = sink.out;
    ps.half_full = sink.half_full;
    ps.high_nybble = sink.high;
}

void put_packed_number(uint32_t v) {
    GlobalSink sink;
    write_packed_number(sink, v, static_cast<uint32_t>(pack_state.dyn_f));
}

namespace {

// Moves (p, b) on by count bits; with `set`, the bits passed over are set.
inline void advance_bits(unsigned char* buffer, size_t& p, int& b, int64_t count, bool set) {
    if (b + count <= 8) {
        if (set) buffer[p] |= static_cast<unsigned char>((0xFF >> b) & (0xFF << (8 - b - count)));
        b += static_cast<int>(count);
        if (b == 8) {
            ++p;
            b = 0;
        }
        return;
    }
    if (b > 0) {
        if (set) buffer[p] |= static_cast<unsigned char>(0xFF >> b);
        count -= 8 - b;
        ++p;
    }
    size_t whole = static_cast<size_t>(count / 8);
    if (set) std::memset(buffer + p, 0xFF, whole);
    p += whole;
    b = static_cast<int>(count % 8);
    if (b > 0 && set) buffer[p] |= static_cast<unsigned char>(0xFF << (8 - b));
}

// 64 pixels of a row from pixel x on, the first in the most significant
// bit.  Bits past the row's last byte are 0; nothing outside the row is read.
inline uint64_t bits_at(const unsigned char* row, int32_t row_bytes, int32_t x) {
    const int32_t i = x >> 3;
    const int shift = x & 7;
    const int32_t left = row_bytes - i;
    uint64_t w;
    if (left >= 8) {
        std::memcpy(&w, row + i, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (int32_t k = 0; k < left; ++k) w |= static_cast<uint64_t>(row[i + k]) << (56 - 8 * k);
    }
    if (shift) {
        w <<= shift;
        if (left > 8) w |= static_cast<uint64_t>(row[i + 8] >> (8 - shift));
    }
    return w;
}

// Runs over pixels [from, width) of one row, up to 64 at a time.  `colour`
// is the colour being counted (0 or 1) and `run` its length so far; at each
// colour change emit(length of the finished run) is called, with `colour`
// still the finished run's colour, and counting goes on with the other
// colour.  The changes of a 64-pixel word are found all at once (a pixel
// that differs from its left neighbour), so the only data-dependent branch
// is the end of the word's list of changes.
template <typename Emit>
inline void scan_row(const unsigned char* row, int32_t row_bytes, int32_t from, int32_t width, int& colour,
                     int64_t& run, Emit&& emit) {
    for (int32_t x = from; x < width;) {
        const int n = width - x < 64 ? static_cast<int>(width - x) : 64;
        const uint64_t w = bits_at(row, row_bytes, x);
        uint64_t changes = w ^ ((w >> 1) | (static_cast<uint64_t>(colour) << 63));
        if (n < 64) changes &= ~UINT64_C(0) << (64 - n);
        int prev = 0;
        while (changes) {
            const int pos = std::countl_zero(changes);
            run += pos - prev;
            emit(run);
            run = 0;
            colour ^= 1;
            prev = pos;
            changes &= ~(UINT64_C(0x8000000000000000) >> pos);
        }
        run += n - prev;
        x += n;
    }
}

// Every pixel of the row has the colour of its first.
inline bool row_is_solid(const unsigned char* row, int32_t row_bytes, int32_t width) {
    const unsigned char colour = (row[0] & 0x80) ? 0xFF : 0x00;
    for (int32_t i = 0; i < row_bytes - 1; ++i)
        if (row[i] != colour) return false;
    const int tail = static_cast<int>(width - 8 * (row_bytes - 1));  // pixels in the last byte
    const unsigned tail_mask = (0xFFu << (8 - tail)) & 0xFFu;
    return ((row[row_bytes - 1] ^ colour) & tail_mask) == 0;
}

// Two rows of n bytes are equal: 8 bytes a step, the last step overlapping
// the one before (rows are short, so this beats a library call).
inline bool rows_equal(const unsigned char* a, const unsigned char* b, size_t n) {
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    const auto differ = [&](size_t i) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        return x ^ y;
    };
    // Up to 16 bytes (rows of up to 128 pixels) in two steps, no loop.
    if (n <= 16) return (differ(0) | differ(n - 8)) == 0;
    for (size_t i = 0; i + 8 < n; i += 8)
        if (differ(i)) return false;
    return differ(n - 8) == 0;
}

// Grows the run list by one step; returns its storage.
[[gnu::noinline]] uint32_t* grow_run_list() {
    PackState& ps = pack_state;
    reserve_run(ps);
    return ps.runs.data();
}

// 64 pixels from the byte at p on, the first in the least significant bit
// (the bytes in memory order, each one's bits reversed); bytes at and
// after `end` read as 0.  Bits after the row's last pixel are the next
// row's, which the caller masks off.  In this order the runs are found
// from the low end, where clearing the lowest set bit takes two quick
// steps and leaves the next change's place to a bit scan off that path.
inline uint64_t load_pixels_low_first(const unsigned char* p, const unsigned char* end) {
    uint64_t w = 0;
    if (end - p >= 8) {
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    } else {
        for (int k = 0; p + k < end; ++k) w |= static_cast<uint64_t>(p[k]) << (8 * k);
    }
    w = ((w >> 1) & UINT64_C(0x5555555555555555)) | ((w & UINT64_C(0x5555555555555555)) << 1);
    w = ((w >> 2) & UINT64_C(0x3333333333333333)) | ((w & UINT64_C(0x3333333333333333)) << 2);
    w = ((w >> 4) & UINT64_C(0x0F0F0F0F0F0F0F0F)) | ((w & UINT64_C(0x0F0F0F0F0F0F0F0F)) << 4);
    return w;
}

void write_plain(const unsigned char* bitmap, int32_t width, int32_t height, int64_t plain_length) {
    unsigned char* out = work_buffer.get();
    const int32_t row_bytes = (width + 7) / 8;
    if (width % 8 == 0) {
        std::memcpy(out, bitmap, static_cast<size_t>(plain_length));
        return;
    }
    // Rows follow each other without padding.  Row 0's whole bytes are
    // copied; from there on the pixels go by runs of one colour.
    const size_t head = static_cast<size_t>(width / 8);
    std::memcpy(out, bitmap, head);
    std::memset(out + head, 0, static_cast<size_t>(plain_length) - head);
    size_t p = head;
    int b = 0;
    int colour = (bitmap[head] & 0x80) ? 1 : 0;
    int64_t run = 0;
    auto emit = [&](int64_t length) {
        if (colour)
            put_black_run(out, p, b, length);
        else
            skip_white_run(p, b, length);
    };
    for (int32_t y = 0; y < height; ++y)
        scan_row(bitmap + static_cast<size_t>(y) * static_cast<size_t>(row_bytes), row_bytes,
                 y == 0 ? static_cast<int32_t>(8 * head) : 0, width, colour, run, emit);
    if (run > 0) emit(run);
}

}  // namespace

void put_black_run(unsigned char* buffer, size_t& p, int& b, int64_t count) {
    advance_bits(buffer, p, b, count, true);
}

void skip_white_run(size_t& p, int& b, int64_t count) { advance_bits(nullptr, p, b, count, false); }

int32_t pkbitimage(const unsigned char* bitmap, int32_t width, int32_t height) {
    PackState& ps = pack_state;
    // Run lengths share 32 bits with the repeat flag, so a glyph has fewer
    // than 2^31 pixels.
    if (width < 1 || height < 1 || static_cast<int64_t>(width) * height >= (INT64_C(1) << 31))
        fatal(strprintf("pkbitimage(): Invalid glyph size %d x %d!", width, height), line_pack_bad_size);
    const int32_t row_bytes = (width + 7) / 8;
    const size_t mark_bytes = (static_cast<size_t>(height) + 7) / 8;

    try {
        ps.row_repeats.assign(mark_bytes, 0);
    } catch (const std::bad_alloc&) {
        fatal("pkbitimage(): Insufficient memory size!", line_pack_row_repeats);
    }
    if (ps.runs.empty()) {
        try {
            ps.runs.resize(pk_initial_runs);
        } catch (const std::bad_alloc&) {
            fatal("Insufficient memory!", line_pack_runs_first);
        }
        ps.run_capacity = pk_initial_runs;
    }
    ps.run_count = 0;
    ps.half_full = false;
    ps.repeat_entries = 0;
    for (int64_t& c : ps.cost) c = 0;

    auto row = [&](int32_t l) { return bitmap + static_cast<size_t>(l) * static_cast<size_t>(row_bytes); };

    // Collect the runs over the unmarked rows.  Pixels are counted by their
    // position in the sequence of visited rows: a run ends where the next
    // colour change is, and `last` is where the current run began.
    uint32_t* runs = ps.runs.data();
    int32_t capacity = ps.run_capacity;
    int32_t count = 0;
    int32_t repeats = 0;
    uint32_t buckets[cost_buckets] = {};
    int64_t cost[pk_dyn_f_count] = {};
    auto count_value = [&](uint32_t value) {
        if (value < small_run_limit)
            ++buckets[cost_bucket_of[value]];
        else
            for (int f = 0; f < pk_dyn_f_count; ++f) cost[f] += packed_nybbles(value, f);
    };
    auto add = [&](uint32_t entry, uint32_t value) {
        if (count == capacity) {
            ps.run_count = count;
            runs = grow_run_list();
            capacity = ps.run_capacity;
        }
        runs[count++] = entry;
        count_value(value);
    };
    const unsigned char* const bitmap_end = bitmap + static_cast<size_t>(row_bytes) * static_cast<size_t>(height);
    int colour = (bitmap[0] & 0x80) ? 1 : 0;
    ps.black_first = colour;
    int64_t row_start = 0;  // position of the current row's first pixel
    int64_t last = 0;
    // The runs of one row; `checked` when the list may fill up in it.
    // A row is whole 64-pixel words and a shorter tail; the tail's mask and
    // the place of its last pixel are the same for every row.
    const int32_t whole_words = width / 64;
    const int tail = width % 64;
    const uint64_t tail_mask = tail ? ~UINT64_C(0) >> (64 - tail) : 0;
    auto scan = [&](const unsigned char* line, auto checked) {
        // The runs ended by the colour changes of one word.
        auto take = [&](uint64_t changes, int64_t base) {
            while (changes) {
                const int p = std::countr_zero(changes);
                const int64_t at = base + p;
                const auto length = static_cast<uint32_t>(at - last);
                if constexpr (checked) {
                    add(length, length);
                } else {
                    runs[count++] = length;
                    count_value(length);
                }
                last = at;
                changes &= changes - 1;
            }
        };
        // A pixel that differs from its left neighbour starts a run.
        for (int32_t k = 0; k < whole_words; ++k) {
            const uint64_t w = load_pixels_low_first(line + 8 * k, bitmap_end);
            take(w ^ ((w << 1) | static_cast<uint64_t>(colour)), row_start + 64 * k);
            colour = static_cast<int>(w >> 63);
        }
        if (tail) {
            const uint64_t w = load_pixels_low_first(line + 8 * whole_words, bitmap_end);
            take((w ^ ((w << 1) | static_cast<uint64_t>(colour))) & tail_mask, row_start + 64 * whole_words);
            colour = static_cast<int>((w >> (tail - 1)) & 1);
        }
    };
    for (int32_t l = 0; l < height;) {
        // A row gives at most one run per pixel.
        if (capacity - count > width)
            scan(row(l), std::false_type{});
        else
            scan(row(l), std::true_type{});
        row_start += width;
        // Repeated rows: equal to the row above and not all one colour.  A
        // row that repeats the visited row l is equal to it, and so is
        // every repeated row after it; and such rows are not all one
        // colour exactly when row l is not.
        int32_t r = 0;
        const size_t bytes = static_cast<size_t>(row_bytes);
        if (l + 1 < height && rows_equal(row(l + 1), row(l), bytes) && !row_is_solid(row(l), row_bytes, width)) {
            r = 1;
            while (l + 1 + r < height && rows_equal(row(l + 1 + r), row(l), bytes)) ++r;
        }
        for (int32_t k = l + 1; k <= l + r; ++k)
            ps.row_repeats[static_cast<size_t>(k >> 3)] |= static_cast<uint8_t>(0x80 >> (k & 7));
        if (r > 0) {
            ++repeats;
            add(static_cast<uint32_t>(r) | pk_repeat_bit, r == 1 ? 0 : static_cast<uint32_t>(r));
            // The entry before the repeat count is the row's last finished
            // run; when it lies wholly inside the row the count goes first.
            uint32_t& e = runs[count - 2];
            uint32_t& rep = runs[count - 1];
            if (static_cast<int64_t>(e) + (row_start - last) < width) std::swap(e, rep);
        }
        l += r + 1;
    }
    if (row_start != last) {
        const auto length = static_cast<uint32_t>(row_start - last);
        add(length, length);
    }
    fold_cost_buckets(buckets, cost);
    ps.run_count = count;
    ps.repeat_entries = repeats;
    for (int f = 0; f < pk_dyn_f_count; ++f) ps.cost[f] = cost[f];

    // The cheapest dyn_f; ties go to the smaller one.
    int best = 0;
    for (int f = 1; f < pk_dyn_f_count; ++f)
        if (ps.cost[f] < ps.cost[best]) best = f;
    ps.dyn_f = best;
    const int64_t packed_length = (ps.cost[best] + ps.repeat_entries + 1) / 2;
    const int64_t plain_length = (static_cast<int64_t>(width) * height + 7) / 8;

    if (packed_length < plain_length) {
        // The packed length is exact, so the buffer limit is known before
        // a byte is written.
        if (packed_length > static_cast<int64_t>(work_buffer_size))
            fatal("Insufficient buffer size!", line_pack_packed_full);
        const auto write = [&](auto& sink, const auto* codes) {
            const uint32_t d = static_cast<uint32_t>(best);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t entry = runs[i];
                // A small run (nearly every entry) takes one test.
                if (entry < small_run_limit) {
                    put_small(sink, codes, entry);
                } else if (!(entry & pk_repeat_bit)) {
                    write_packed_number(sink, entry, d);
                } else {
                    const uint32_t rows = entry & ~pk_repeat_bit;
                    if (rows == 1) {
                        sink.put(15);
                    } else {
                        sink.put(14);
                        fast_packed_number(sink, codes, rows, d);
                    }
                }
            }
            sink.finish();
            return sink.out;
        };
        if (static_cast<size_t>(packed_length) + sink_slack <= work_buffer_size) {
            SlackSink sink{work_buffer.get()};
            ps.out = write(sink, aligned_code_table.entry[best]);
        } else {
            FastSink sink{work_buffer.get()};
            ps.out = write(sink, small_code_table.entry[best]);
        }
        ps.out_start = 0;
        ps.half_full = false;
        return static_cast<int32_t>(ps.out - ps.out_start);
    }

    ps.dyn_f = pk_plain_dyn_f;
    if (plain_length > static_cast<int64_t>(work_buffer_size)) fatal("Insufficient buffer size!", line_pack_plain_full);
    write_plain(bitmap, width, height, plain_length);
    return static_cast<int32_t>(plain_length);
}

}  // namespace qv

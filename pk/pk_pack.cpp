// Run-length packing of one glyph bitmap into a PK raster.
//
// How it works.  A PK raster is either a plain bitmap (dyn_f 14: the pixels
// row after row with no padding) or a list of run lengths of alternating
// colour, each written as a "packed number" of one or more nybbles, with
// repeat counts that say "the row being painted is to be repeated r more
// times".  How many nybbles a number takes depends on dyn_f (0..13).
//
// The packer makes one pass over the pixels.  First it marks every row that
// equals the row above it and has at least one colour change (such rows are
// cheaper as a repeat count than as runs).  Then it walks the unmarked rows
// and collects the runs, letting a run flow on from the end of one row into
// the next.  After a row that is followed by marked rows it appends the
// repeat count, moved in front of the row's last run when that run lies
// wholly inside the row.  Every entry is added through add_run, which also
// adds, for each of the 14 dyn_f values, the exact number of nybbles the
// entry will take.  So once the pixels are read, the cheapest dyn_f and the
// packed length are known without a trial encoding; only the chosen form
// (packed, or plain when that is not longer) is written, into the work
// buffer.
//
// Speed: a byte equal to the colour being counted (0x00 or 0xFF) is taken
// as 8 pixels at once, other bytes by their colour changes (leading zero
// counts), and repeated rows are found by comparing whole rows.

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

void add_run(uint32_t entry) {
    PackState& ps = pack_state;
    if (ps.run_count == ps.run_capacity) {
        try {
            ps.runs.resize(static_cast<size_t>(ps.run_capacity) + pk_run_growth);
        } catch (const std::bad_alloc&) {
            fatal("Insufficient memory!", line_pack_runs_grow);
        } catch (const std::length_error&) {
            fatal("Insufficient memory!", line_pack_runs_grow);
        }
        ps.run_capacity += pk_run_growth;
    }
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
    for (int f = 0; f < pk_dyn_f_count; ++f) ps.cost[f] += packed_nybbles(v, f);
}

void put_nybble(int v) {
    PackState& ps = pack_state;
    if (!ps.half_full) {
        ps.high_nybble = static_cast<uint8_t>(v & 15);
        ps.half_full = true;
        return;
    }
    if (ps.out - ps.out_start > work_buffer_size - 1) fatal("Insufficient buffer size!", line_pack_packed_full);
    work_buffer[ps.out++] = static_cast<unsigned char>(ps.high_nybble * 16 + (v & 15));
    ps.half_full = false;
}

void put_packed_number(uint32_t v) {
    const uint32_t d = static_cast<uint32_t>(pack_state.dyn_f);
    if (v <= d) {
        put_nybble(static_cast<int>(v));
        return;
    }
    uint32_t hi = (v - d - 1) / 16;
    if (hi < 13 - d) {
        put_nybble(static_cast<int>(hi + d + 1));
        put_nybble(static_cast<int>((v - d - 1) % 16));
        return;
    }
    // Large number: k zero nybbles, then the k + 1 hexadecimal digits of j.
    uint32_t j = v - (13 - d) * 16 - d + 15;
    int digits = 0;
    for (uint32_t t = j; t != 0; t >>= 4) ++digits;
    for (int k = 1; k < digits; ++k) put_nybble(0);
    for (int k = digits - 1; k >= 0; --k) put_nybble(static_cast<int>((j >> (4 * k)) & 15));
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

// Runs over pixels [from, width) of one row.  `colour` is the colour being
// counted (0 or 1) and `run` its length so far; at each colour change
// emit(length of the finished run) is called and counting goes on with the
// other colour.  A byte equal to the colour byte is taken 8 pixels at once.
template <typename Emit>
inline void scan_row(const unsigned char* row, int32_t from, int32_t width, int& colour, int64_t& run,
                     Emit&& emit) {
    int32_t x = from;
    while (x < width) {
        const int32_t byte_index = x >> 3;
        const int bit = x & 7;
        const unsigned mask = colour ? 0xFFu : 0x00u;
        const unsigned value = row[byte_index];
        const int32_t left = width - x;
        if (bit == 0 && left >= 8 && value == mask) {
            run += 8;
            x += 8;
            continue;
        }
        int limit = 8 - bit;  // pixels of this byte from x on
        if (limit > left) limit = static_cast<int>(left);
        // Bits that differ from the current colour, from pixel x on.
        unsigned diff = ((value ^ mask) << bit) & 0xFFu;
        int done = 0;
        while (done < limit) {
            if (diff == 0) {
                run += limit - done;
                break;
            }
            int same = std::countl_zero(static_cast<uint8_t>(diff));
            if (same >= limit - done) {
                run += limit - done;
                break;
            }
            run += same;
            emit(run);
            run = 0;
            colour ^= 1;
            done += same;
            // The pixels from here on differ from the old colour where they
            // equal the new one: invert the remaining bits.
            diff = (~(diff << same)) & 0xFFu;
        }
        x += limit;
    }
}

// Row l is all one colour: every pixel equals the first.
inline bool row_is_solid(const unsigned char* row, int32_t row_bytes, int32_t width) {
    const unsigned char colour = (row[0] & 0x80) ? 0xFF : 0x00;
    for (int32_t i = 0; i < row_bytes - 1; ++i)
        if (row[i] != colour) return false;
    const int tail = static_cast<int>(width - 8 * (row_bytes - 1));  // pixels in the last byte
    const unsigned tail_mask = (0xFFu << (8 - tail)) & 0xFFu;
    return ((row[row_bytes - 1] ^ colour) & tail_mask) == 0;
}

inline bool row_marked(const std::vector<uint8_t>& marks, int32_t l) {
    return (marks[static_cast<size_t>(l >> 3)] >> (7 - (l & 7))) & 1;
}

void write_plain(const unsigned char* bitmap, int32_t width, int32_t height, int64_t plain_length) {
    unsigned char* out = work_buffer.get();
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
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
        scan_row(bitmap + static_cast<size_t>(y) * row_bytes, y == 0 ? static_cast<int32_t>(8 * head) : 0,
                 width, colour, run, emit);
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

    // Repeated rows: equal to the row above and not all one colour.
    auto row = [&](int32_t l) { return bitmap + static_cast<size_t>(l) * static_cast<size_t>(row_bytes); };
    for (int32_t l = 1; l < height; ++l) {
        if (std::memcmp(row(l), row(l - 1), static_cast<size_t>(row_bytes)) == 0 &&
            !row_is_solid(row(l), row_bytes, width))
            ps.row_repeats[static_cast<size_t>(l >> 3)] |= static_cast<uint8_t>(0x80 >> (l & 7));
    }

    // Collect the runs over the unmarked rows.
    int colour = (bitmap[0] & 0x80) ? 1 : 0;
    ps.black_first = colour;
    int64_t run = 0;
    auto emit = [](int64_t length) { add_run(static_cast<uint32_t>(length)); };
    for (int32_t l = 0; l < height;) {
        scan_row(row(l), 0, width, colour, run, emit);
        int32_t r = 0;
        while (l + 1 + r < height && row_marked(ps.row_repeats, l + 1 + r)) ++r;
        if (r > 0) {
            add_run(static_cast<uint32_t>(r) | pk_repeat_bit);
            // The entry before the repeat count is the row's last finished
            // run; when it lies wholly inside the row the count goes first.
            uint32_t& e = ps.runs[static_cast<size_t>(ps.run_count - 2)];
            uint32_t& rep = ps.runs[static_cast<size_t>(ps.run_count - 1)];
            if (static_cast<int64_t>(e) + run < width) std::swap(e, rep);
        }
        l += r + 1;
    }
    if (run != 0) add_run(static_cast<uint32_t>(run));

    // The cheapest dyn_f; ties go to the smaller one.
    int best = 0;
    for (int f = 1; f < pk_dyn_f_count; ++f)
        if (ps.cost[f] < ps.cost[best]) best = f;
    ps.dyn_f = best;
    const int64_t packed_length = (ps.cost[best] + ps.repeat_entries + 1) / 2;
    const int64_t plain_length = (static_cast<int64_t>(width) * height + 7) / 8;

    if (packed_length < plain_length) {
        ps.out = ps.out_start = 0;
        for (int32_t i = 0; i < ps.run_count; ++i) {
            uint32_t entry = ps.runs[static_cast<size_t>(i)];
            if (!(entry & pk_repeat_bit)) {
                put_packed_number(entry);
            } else {
                uint32_t count = entry & ~pk_repeat_bit;
                if (count == 1) {
                    put_nybble(15);
                } else {
                    put_nybble(14);
                    put_packed_number(count);
                }
            }
        }
        if (ps.half_full) put_nybble(0);
        return static_cast<int32_t>(ps.out - ps.out_start);
    }

    ps.dyn_f = pk_plain_dyn_f;
    if (plain_length > static_cast<int64_t>(work_buffer_size)) fatal("Insufficient buffer size!", line_pack_plain_full);
    write_plain(bitmap, width, height, plain_length);
    return static_cast<int32_t>(plain_length);
}

}  // namespace qv

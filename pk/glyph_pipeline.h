// Glyph production in two stages that overlap: the calling thread renders
// glyphs into the slots of a ring, and one worker thread takes the slots in
// order and hands each to the output stage (packing, writing, the console).
// The output stage sees the glyphs in the order they were rendered, one at
// a time, so the PK files and the console text are those of a loop that
// renders and writes each glyph in turn.
//
// The worker wakes for a batch of slots rather than for each one, since a
// glyph takes a few microseconds and a wake-up about as long.  On a single
// processor, or when the worker thread cannot be started, each slot is
// handed to the output stage at once, on the calling thread.
//
// A failure in the output stage stops the worker; the renderer learns of it
// at its next slot or drain, and finish() rethrows it.  So a failure of an
// earlier glyph always ends the run before a failure of a later one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pk.h"

namespace qv {

// One rendered glyph on its way to the output stage.
struct GlyphSlot {
    size_t record = 0;   // index into char_records
    int32_t result = 0;  // fontdrv_render's result
    GlyphGeometry geometry;
    std::unique_ptr<unsigned char[]> bitmap;
};

class GlyphPipeline {
public:
    using Output = std::function<void(GlyphSlot&)>;

    // The most slots, and the most bitmap bytes the ring holds: larger
    // bitmaps get fewer slots, the largest a single one.
    static constexpr size_t max_depth = 64;
    static constexpr size_t bitmap_budget = 256 * 1024;

    // With use_thread false (for tests), every slot goes to the output
    // stage at once, as without a second processor.
    explicit GlyphPipeline(Output output, bool use_thread = true);
    ~GlyphPipeline();
    GlyphPipeline(const GlyphPipeline&) = delete;
    GlyphPipeline& operator=(const GlyphPipeline&) = delete;

    // Waits until the output stage has taken every slot handed over; false
    // when it has failed.
    bool drain();
    // After a drain: gives the slots bitmaps of `bytes` bytes, as many as
    // the budget allows (at least one).  False when not even one could be
    // allocated.
    bool size_bitmaps(size_t bytes);
    // The next slot to render into, once the output stage is done with it;
    // nullptr when the output stage has failed.
    GlyphSlot* next();
    // Hands the slot returned by next() to the output stage.
    void submit();
    // Drains, stops the worker and rethrows the output stage's failure.
    void finish();

private:
    void run();
    void stop();

    Output output_;
    std::vector<GlyphSlot> slots_;
    size_t depth_ = 1;
    size_t batch_ = 1;
    std::thread worker_;
    bool threaded_ = false;

    // The counts are read without the lock on the way of every glyph; the
    // lock and the condition variables serve only a thread that sleeps.
    // Each side sets its waiting flag before it tests the other's count and
    // tests the other's flag after it stores its own count, so one of them
    // always sees the other.
    std::mutex mutex_;
    std::condition_variable work_;  // the worker waits here
    std::condition_variable done_;  // the renderer waits here
    std::atomic<size_t> submitted_{0};
    std::atomic<size_t> consumed_{0};
    std::atomic<bool> worker_waiting_{false};
    std::atomic<bool> renderer_waiting_{false};
    std::atomic<bool> failed_{false};
    bool flush_ = false;  // the renderer waits for every slot
    bool stop_ = false;
    std::exception_ptr failure_;
};

}  // namespace qv

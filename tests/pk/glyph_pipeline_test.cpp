// The two-stage glyph pipeline on its own: the output stage sees every
// slot once, in order, with the bitmap the renderer left in it; its
// failure stops the run at the first failing slot; drains wait for every
// slot.  Both with the worker thread and on the calling thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal.h"
#include "glyph_pipeline.h"

namespace {

class GlyphPipelineTest : public ::testing::TestWithParam<bool> {};

// What the output stage saw: each slot's record and its bitmap's bytes.
struct Seen {
    std::vector<size_t> records;
    std::vector<unsigned char> firsts, lasts;
};

// Renders `count` slots, as the glyph loop does; false when next() refused.
bool render(qv::GlyphPipeline& p, size_t from, size_t count, size_t bytes) {
    for (size_t j = from; j < from + count; ++j) {
        qv::GlyphSlot* slot = p.next();
        if (!slot) return false;
        slot->record = j;
        slot->geometry.width = static_cast<int32_t>(bytes);
        slot->bitmap[0] = static_cast<unsigned char>(j);
        slot->bitmap[bytes - 1] = static_cast<unsigned char>(j * 7);
        p.submit();
    }
    return true;
}

TEST_P(GlyphPipelineTest, EverySlotInOrderAcrossSizes) {
    Seen seen;
    std::vector<size_t> drained_at;
    qv::GlyphPipeline p(
        [&](qv::GlyphSlot& slot) {
            seen.records.push_back(slot.record);
            seen.firsts.push_back(slot.bitmap[0]);
            seen.lasts.push_back(slot.bitmap[slot.geometry.width - 1]);
        },
        GetParam());
    // Small bitmaps (the whole ring), one too large for two slots, small again.
    size_t next = 0;
    for (size_t bytes : {900u, 200000u, 10u}) {
        ASSERT_TRUE(p.drain());
        drained_at.push_back(seen.records.size());
        ASSERT_TRUE(p.size_bitmaps(bytes));
        ASSERT_TRUE(render(p, next, 150, bytes));
        next += 150;
    }
    p.finish();
    EXPECT_EQ(drained_at, (std::vector<size_t>{0, 150, 300}));
    ASSERT_EQ(seen.records.size(), 450u);
    for (size_t j = 0; j < 450; ++j) {
        EXPECT_EQ(seen.records[j], j);
        EXPECT_EQ(seen.firsts[j], static_cast<unsigned char>(j));
        EXPECT_EQ(seen.lasts[j], static_cast<unsigned char>(j * 7));
    }
}

TEST_P(GlyphPipelineTest, FailureStopsAtTheFirstFailingSlot) {
    for (size_t fail_at : {0u, 1u, 63u, 64u, 100u}) {
        SCOPED_TRACE(fail_at);
        std::vector<size_t> records;
        qv::GlyphPipeline p(
            [&](qv::GlyphSlot& slot) {
                records.push_back(slot.record);
                if (slot.record >= fail_at) qv::fatal("failed at " + std::to_string(slot.record), 1);
            },
            GetParam());
        ASSERT_TRUE(p.size_bitmaps(900));
        // The renderer goes on until it hears of the failure.
        render(p, 0, 300, 900);
        EXPECT_FALSE(p.drain());
        EXPECT_EQ(p.next(), nullptr);
        try {
            p.finish();
            ADD_FAILURE() << "no failure";
        } catch (const qv::FatalError& e) {
            EXPECT_EQ(e.message, "failed at " + std::to_string(fail_at));
        }
        ASSERT_EQ(records.size(), fail_at + 1);
        for (size_t j = 0; j <= fail_at; ++j) EXPECT_EQ(records[j], j);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, GlyphPipelineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Threaded" : "SameThread"; });

}  // namespace

#include "glyph_pipeline.h"

#include <new>
#include <system_error>
#include <utility>

namespace qv {

GlyphPipeline::GlyphPipeline(Output output, bool use_thread) : output_(std::move(output)), slots_(max_depth) {
    // On a single processor the stages could only take turns.
    if (!use_thread || std::thread::hardware_concurrency() == 1) return;
    try {
        worker_ = std::thread(&GlyphPipeline::run, this);
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;  // every slot goes to the output stage at once
    }
}

GlyphPipeline::~GlyphPipeline() { stop(); }

void GlyphPipeline::stop() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    worker_.join();
}

void GlyphPipeline::run() {
    size_t taken = 0;
    for (;;) {
        size_t until;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            worker_waiting_ = true;
            work_.wait(lock, [&] {
                const size_t pending = submitted_ - taken;
                return stop_ || (pending > 0 && (pending >= batch_ || flush_));
            });
            worker_waiting_ = false;
            if (stop_) return;
            until = submitted_;
        }
        while (taken < until) {
            try {
                output_(slots_[taken % depth_]);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
                failed_ = true;
                done_.notify_one();
                return;
            }
            consumed_ = ++taken;
            if (renderer_waiting_) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }
}

bool GlyphPipeline::drain() {
    if (!threaded_) return !failed_;
    std::unique_lock<std::mutex> lock(mutex_);
    flush_ = true;
    if (worker_waiting_) work_.notify_one();
    renderer_waiting_ = true;
    done_.wait(lock, [&] { return failed_ || consumed_ == submitted_; });
    renderer_waiting_ = false;
    flush_ = false;
    return !failed_;
}

bool GlyphPipeline::size_bitmaps(size_t bytes) {
    for (GlyphSlot& slot : slots_) slot.bitmap.reset();
    const size_t fit = bytes == 0 ? max_depth : bitmap_budget / bytes;
    const size_t wanted = !threaded_ ? 1 : fit < 1 ? 1 : fit > max_depth ? max_depth : fit;
    size_t made = 0;
    for (; made < wanted; ++made) {
        slots_[made].bitmap.reset(new (std::nothrow) unsigned char[bytes]);
        if (!slots_[made].bitmap) break;
    }
    if (made == 0) return false;
    // The ring is empty after a drain, so its size may change.
    std::lock_guard<std::mutex> lock(mutex_);
    depth_ = made;
    batch_ = made > 1 ? made / 2 : 1;
    return true;
}

GlyphSlot* GlyphPipeline::next() {
    if (!threaded_) return failed_ ? nullptr : &slots_[0];
    if (!failed_ && submitted_ - consumed_ >= depth_) {
        std::unique_lock<std::mutex> lock(mutex_);
        renderer_waiting_ = true;
        done_.wait(lock, [&] { return failed_ || submitted_ - consumed_ < depth_; });
        renderer_waiting_ = false;
    }
    if (failed_) return nullptr;
    return &slots_[submitted_ % depth_];
}

void GlyphPipeline::submit() {
    if (!threaded_) {
        try {
            output_(slots_[0]);
        } catch (...) {
            failed_ = true;
            failure_ = std::current_exception();
        }
        return;
    }
    const size_t submitted = ++submitted_;
    if (worker_waiting_ && submitted - consumed_ >= batch_) {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.notify_one();
    }
}

void GlyphPipeline::finish() {
    drain();
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace qv

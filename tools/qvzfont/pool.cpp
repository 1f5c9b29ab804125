#include "pool.h"

#include <atomic>
#include <system_error>

#include "console.h"

namespace qvzfont {

namespace {

thread_local bool on_worker = false;
std::atomic<int> allowed_starts{-1};

// Hands out indices a few at a time, so that the lock is taken seldom.
constexpr size_t batch = 4;

}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::~WorkerPool() {
    std::unique_lock<std::mutex> hold(lock_);
    stop_workers(hold);
}

void WorkerPool::refuse_thread_starts_after(int starts) {
    std::lock_guard<std::mutex> hold(lock_);
    allowed_starts = starts;
    sized_ = false;
}

void WorkerPool::set_threads(size_t threads) {
    std::lock_guard<std::mutex> hold(lock_);
    if (threads != wanted_) {
        wanted_ = threads;
        sized_ = false;
    }
}

size_t WorkerPool::threads() {
    std::unique_lock<std::mutex> hold(lock_);
    resize_locked(hold);
    return workers_.size() + 1;
}

void WorkerPool::stop_workers(std::unique_lock<std::mutex>& hold) {
    stop_ = true;
    wake_.notify_all();
    std::vector<std::thread> old = std::move(workers_);
    workers_.clear();
    hold.unlock();
    for (std::thread& t : old) t.join();
    hold.lock();
    stop_ = false;
}

void WorkerPool::resize_locked(std::unique_lock<std::mutex>& hold) {
    if (sized_) return;
    sized_ = true;
    stop_workers(hold);
    size_t total = wanted_ ? wanted_ : std::max(1u, std::thread::hardware_concurrency());
    for (size_t t = 1; t < total; ++t) {
        try {
            int left = allowed_starts.load();
            if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            if (left > 0) allowed_starts = left - 1;
            workers_.emplace_back([this, seen = generation_] { worker_loop(seen); });
        } catch (const std::system_error& e) {
            qv::console::errf("qvzfont: cannot start another thread (%s); going on with %zu\n", e.what(),
                              workers_.size() + 1);
            break;
        }
    }
}

void WorkerPool::work(const std::function<void(size_t)>& body, size_t count) {
    for (;;) {
        size_t first, last;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (next_ >= count) return;
            first = next_;
            last = std::min(count, first + batch);
            next_ = last;
        }
        for (size_t i = first; i < last; ++i) {
            try {
                body(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock_);
                if (!error_) error_ = std::current_exception();
            }
        }
    }
}

void WorkerPool::worker_loop(uint64_t seen) {
    on_worker = true;
    for (;;) {
        const std::function<void(size_t)>* body;
        size_t count;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            body = body_;
            count = count_;
        }
        work(*body, count);
        std::lock_guard<std::mutex> hold(lock_);
        if (--busy_ == 0) done_.notify_all();
    }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!on_worker && !running_) resize_locked(hold);
    if (on_worker || running_ || workers_.empty() || count == 1) {
        hold.unlock();
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    running_ = true;
    body_ = &body;
    count_ = count;
    next_ = 0;
    error_ = nullptr;
    busy_ = workers_.size();
    ++generation_;
    wake_.notify_all();
    hold.unlock();
    work(body, count);
    hold.lock();
    done_.wait(hold, [&] { return busy_ == 0; });
    running_ = false;
    body_ = nullptr;
    std::exception_ptr error = error_;
    error_ = nullptr;
    hold.unlock();
    if (error) std::rethrow_exception(error);
}

}  // namespace qvzfont

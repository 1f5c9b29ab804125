// One set of worker threads for the whole run.
//
// Starting threads costs the kernel far more than the short pieces of
// work a build hands out, so the workers are started once, on the first
// piece of work that wants them, and then wait for the next one.  The
// thread that hands out the work takes part in it.  If the system refuses
// to start a thread, the pool goes on with those it has (none at all:
// the work runs on the calling thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvzfont {

class WorkerPool {
public:
    // The pool of the process.
    static WorkerPool& shared();

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads that share the work, the calling one included (0: one
    // per core).  Takes effect at the next piece of work.
    void set_threads(size_t threads);
    // The threads that share the work now (after any refusals).
    size_t threads();

    // Runs body(i) for every i below count, spread over the threads.  A
    // call from inside a body runs on its own thread alone.  The first
    // exception a call throws is thrown again once all have ended.
    void run(size_t count, const std::function<void(size_t)>& body);

    // For tests: the system refuses every thread start after the first
    // `starts` (a negative number: none refused), from the next piece of
    // work on, when the pool starts its threads anew.
    void refuse_thread_starts_after(int starts);

private:
    void resize_locked(std::unique_lock<std::mutex>& hold);
    void stop_workers(std::unique_lock<std::mutex>& hold);
    // `seen`: the piece of work going on when the worker was started.
    void worker_loop(uint64_t seen);
    void work(const std::function<void(size_t)>& body, size_t count);

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    size_t wanted_ = 0;        // 0: one per core
    bool sized_ = false;       // workers_ matches wanted_
    bool stop_ = false;
    bool running_ = false;
    uint64_t generation_ = 0;  // one more for every piece of work
    const std::function<void(size_t)>* body_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;          // the next index handed out (under lock_)
    size_t busy_ = 0;          // workers still on the current piece
    std::exception_ptr error_;
};

}  // namespace qvzfont

// Work spread over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

#include "pool.h"

namespace qvzfont {

// Runs body(i) for every i below count on the process's worker pool.  The
// calls must be independent of each other; what they leave then does not
// depend on how they were spread, or over how many threads.  The first
// exception a call throws is thrown again once all have ended.
template <class Body>
void parallel_for(size_t count, Body body) {
    const std::function<void(size_t)> f = [&body](size_t i) { body(i); };
    WorkerPool::shared().run(count, f);
}

}  // namespace qvzfont

#pragma once

#include <latch>
#include <memory>

#include "Platform/Dispatch/WorkerPool.h"

namespace ulvano::testing {

// The threads of WorkerPool::shared().
constexpr int sharedWorkerPoolThreads = 4;

// Returns once every job posted to the shared worker pool before the call has finished: each
// of its threads is made to wait in a job of ours until all of them are there.
inline void drainWorkerPool() {
    auto arrived = std::make_shared<std::latch>(sharedWorkerPoolThreads);
    for (int i = 0; i < sharedWorkerPoolThreads; ++i)
        WorkerPool::shared().post([arrived] { arrived->arrive_and_wait(); });
    arrived->wait();
}

}  // namespace ulvano::testing

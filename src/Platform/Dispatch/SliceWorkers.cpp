/*
 * Shares the indexes of one round between the worker threads and the caller. `run` publishes the
 * job under `mutex_`, then takes slices through `runOne` just as the woken workers do. `next_`
 * hands out indexes and `done_` counts finished slices; the last one wakes the caller.
 */
#include "Platform/Dispatch/SliceWorkers.h"

#include <algorithm>

#include "Platform/Dispatch/Executor.h"

namespace ulvano {

SliceWorkers::SliceWorkers(std::string label, int threads) {
    // The caller is one of the threads: 4 starts three workers, 1 or less starts none.
    const int workers = std::max(0, threads - 1);
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
        threads_.emplace_back([this, name = label + "." + std::to_string(i)] {
            setCurrentThreadName(name);
            work();
        });
}

SliceWorkers::~SliceWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void SliceWorkers::run(int count, Invoke invoke, const void* context) {
    if (count <= 0) return;
    std::unique_lock lock(mutex_);
    invoke_ = invoke;
    context_ = context;
    count_ = count;
    next_ = 0;
    done_ = 0;
    if (!threads_.empty() && count > 1) wake_.notify_all();
    while (runOne(lock)) {
    }
    // No index left does not mean all have ended: a worker may still be in its slice, using the
    // callable that `context` points to.
    finished_.wait(lock, [this] { return done_ == count_; });
    invoke_ = nullptr;
    context_ = nullptr;
    count_ = 0;
}

// Expects `lock` held and returns with it held; it is released only around the slice itself.
bool SliceWorkers::runOne(std::unique_lock<std::mutex>& lock) {
    if (!invoke_ || next_ >= count_) return false;
    const int index = next_++;
    const Invoke invoke = invoke_;
    const void* context = context_;
    lock.unlock();
    invoke(context, index);
    lock.lock();
    if (++done_ == count_) finished_.notify_all();
    return true;
}

void SliceWorkers::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (invoke_ && next_ < count_); });
        if (stopping_) return;
        while (runOne(lock)) {
        }
    }
}

}  // namespace ulvano

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ulvano {

// A few threads of its own that run the slices of one picture job at a time together with the
// calling thread. Kept apart from the shared worker pool: a slice must never wait behind a
// blocking job, or the whole picture waits.
class SliceWorkers final {
public:
    // `threads` counts the calling thread too: 1 runs everything on the caller.
    SliceWorkers(std::string label, int threads);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    int threadCount() const { return static_cast<int>(threads_.size()) + 1; }

    // Runs job(i) for every i in [0, count) on the workers and the calling thread; returns when
    // all have ended. One call at a time; `job` must not throw. Takes the callable as it is, so
    // a picture's slices cost no allocation.
    template <class Job>
    void run(int count, const Job& job) {
        run(count, [](const void* context, int index) { (*static_cast<const Job*>(context))(index); }, &job);
    }

private:
    using Invoke = void (*)(const void* context, int index);

    void run(int count, Invoke invoke, const void* context);
    void work();
    // Takes the next slice of the current round and runs it; false when none is left.
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Invoke invoke_ = nullptr;  // the current round's job; none between rounds
    const void* context_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int done_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ulvano

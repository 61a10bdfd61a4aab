/*
 * Runs jobs on several threads that all serve one io_context, so jobs may overlap and end out of
 * order. `stop` lets the queued jobs finish before it joins the threads.
 */
#include "Platform/Dispatch/WorkerPool.h"

#include <asio/post.hpp>

#include <algorithm>
#include <future>

#include "Platform/Log/Log.h"

namespace ulvano {

WorkerPool::WorkerPool(std::string label, unsigned threadCount)
    : label_(std::move(label)),
      work_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())) {
    threadCount = std::max(1u, threadCount);
    std::vector<std::promise<std::thread::id>> started(threadCount);
    for (unsigned i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this, i, &started] {
            setCurrentThreadName(label_ + "." + std::to_string(i));
            started[i].set_value(std::this_thread::get_id());
            // A throwing job makes run() exit by exception; entering it again keeps this thread
            // serving. A normal return means no work is left and ends the thread.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& error) {
                    Log::error("[WorkerPool] %s: job threw: %s", label_.c_str(), error.what());
                } catch (...) {
                    Log::error("[WorkerPool] %s: job threw an unknown exception", label_.c_str());
                }
            }
        });
    }
    // Waiting for each id keeps `started` alive while the threads use it, and fills `threadIDs_`
    // before a caller can post, so `isCurrent` reads it without a lock.
    for (auto& promise : started) threadIDs_.push_back(promise.get_future().get());
}

WorkerPool::~WorkerPool() { stop(); }

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool("com.ulvano.worker", 4);
    return pool;
}

void WorkerPool::post(Job job) {
    if (stopping_.load()) return;
    asio::post(io_, std::move(job));
}

bool WorkerPool::isCurrent() const {
    const auto me = std::this_thread::get_id();
    return std::find(threadIDs_.begin(), threadIDs_.end(), me) != threadIDs_.end();
}

void WorkerPool::stop() {
    if (!stopping_.exchange(true)) work_.reset();  // run() returns once the queued jobs are done
    // A second caller waits here until the first has finished joining.
    std::lock_guard lock(joinMutex_);
    for (auto& thread : threads_) {
        if (!thread.joinable()) continue;
        // A job that calls `stop` runs on one of these threads, and a thread cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

}  // namespace ulvano

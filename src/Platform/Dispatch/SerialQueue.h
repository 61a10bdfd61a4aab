#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Executor.h"
#include "Platform/Dispatch/Timer.h"

namespace ulvano {

// One named thread running an asio io_context: jobs run one at a time in the order they
// were posted, and the link's asio sockets complete on the same thread.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label);
    // Stops and joins.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Job job) override;
    bool isCurrent() const override;

    // Runs `fn` on the queue and waits for its result; exceptions cross over. Meant for other
    // threads: called from the queue's own thread it runs `fn` at once instead of deadlocking.
    // Throws Error("SerialQueue", 1, ...) when the queue has stopped.
    template <class F>
    std::invoke_result_t<F> sync(F&& fn);

    // Runs `job` once after `delay`; the handle cancels it.
    std::unique_ptr<Timer> postAfter(std::chrono::nanoseconds delay, Job job);
    // Runs `job` every `interval` (first run one interval from now) until the handle cancels it.
    // Runs keep to the schedule: a run whose deadline has passed starts at once (once, however
    // many deadlines were missed) and the later ones stay on the original grid.
    std::unique_ptr<Timer> repeating(std::chrono::nanoseconds interval, Job job);

    // Orderly stop: jobs posted before the call still run, later ones are dropped (destroyed at
    // once, in the posting thread), pending timers never fire, and the thread is joined (unless
    // called from the queue itself, in which case the destructor joins). Idempotent.
    void stop();
    bool isStopped() const { return stopping_.load(); }

    asio::io_context& context() { return io_; }
    const std::string& label() const { return label_; }

private:
    // What the thread needs while it runs: owned together with the thread, so that a queue
    // destroyed by one of its own jobs leaves the context alive until the thread leaves it.
    struct Core {
        asio::io_context io;
        // Orders every post with stop(): no job lands behind the stop marker, where it would
        // neither run nor be destroyed before the context is.
        std::mutex postMutex;
    };

    std::string label_;
    std::shared_ptr<Core> core_;
    asio::io_context& io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::atomic<bool> stopping_{false};
    std::thread::id threadID_;
    std::mutex joinMutex_;
    std::thread thread_;
};

template <class F>
std::invoke_result_t<F> SerialQueue::sync(F&& fn) {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return std::forward<F>(fn)();
    if (stopping_.load()) throw Error("SerialQueue", 1, "The queue " + label_ + " has stopped");
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    try {
        return result.get();
    } catch (const std::future_error&) {
        // The job was dropped because the queue stopped before running it.
        throw Error("SerialQueue", 1, "The queue " + label_ + " has stopped");
    }
}

}  // namespace ulvano

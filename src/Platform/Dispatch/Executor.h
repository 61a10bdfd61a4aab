#pragma once

#include <coroutine>
#include <functional>
#include <string>

namespace ulvano {

// Something that runs jobs: a serial queue, the worker pool or the main queue.
class Executor {
public:
    using Job = std::function<void()>;

    virtual ~Executor() = default;

    // Queues a job; never runs it inline and never blocks.
    virtual void post(Job job) = 0;
    // True when called from a thread this executor runs jobs on.
    virtual bool isCurrent() const = 0;

    // `co_await executor.schedule()` continues the coroutine on this executor
    // (at once when already on it).
    struct ScheduleAwaitable {
        Executor& executor;
        bool await_ready() const { return executor.isCurrent(); }
        void await_suspend(std::coroutine_handle<> handle) const {
            executor.post([handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    ScheduleAwaitable schedule() { return ScheduleAwaitable{*this}; }
};

// Names the calling thread after a queue label. Linux keeps at most 15 characters: the common
// "com.ulvano." prefix is left out and a longer rest keeps its distinctive tail.
void setCurrentThreadName(const std::string& label);

}  // namespace ulvano

#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Executor.h"

namespace ulvano {

// The queue of the main (GUI) thread: view models, published state and every user-interface
// callback live here. The application installs one that runs jobs on the Qt GUI thread; tests
// install a ManualMainQueue and drain it themselves.
class MainQueue : public Executor {
public:
    virtual void postAfter(std::chrono::nanoseconds delay, Job job) = 0;

    // The process-wide hook. install(nullptr) removes the current one.
    static void install(std::shared_ptr<MainQueue> queue);
    // The installed queue; throws std::logic_error when none is installed.
    static std::shared_ptr<MainQueue> current();
    static bool isInstalled();
};

// Posts to the installed main queue.
void postToMain(Executor::Job job);
void postToMainAfter(std::chrono::nanoseconds delay, Executor::Job job);

// A main queue that runs jobs only when the test drains it, on the draining thread.
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();
    ~ManualMainQueue() override;

    void post(Job job) override;
    void postAfter(std::chrono::nanoseconds delay, Job job) override;
    // True on the thread that created the queue, and on the thread draining it.
    bool isCurrent() const override;

    // Runs every job that is due now, including jobs those jobs post; returns how many ran.
    size_t runUntilIdle();
    // Runs jobs as they arrive or fall due until `done()` holds or `timeout` passes;
    // returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::nanoseconds timeout = std::chrono::seconds(5));
    // Runs jobs for `duration` (delayed jobs that fall due meanwhile included).
    void runFor(std::chrono::nanoseconds duration);
    size_t pendingCount() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        Clock::time_point due;
        std::uint64_t order;
        Job job;
    };
    bool takeDue(Job& job);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> ready_;
    std::vector<Delayed> delayed_;
    std::uint64_t nextOrder_ = 0;
    std::thread::id owner_;
    std::thread::id draining_;
};

// Installs a fresh ManualMainQueue for its lifetime (tests).
class ScopedManualMainQueue {
public:
    ScopedManualMainQueue() : queue_(std::make_shared<ManualMainQueue>()) { MainQueue::install(queue_); }
    ~ScopedManualMainQueue() { MainQueue::install(nullptr); }
    ManualMainQueue& operator*() const { return *queue_; }
    ManualMainQueue* operator->() const { return queue_.get(); }

private:
    std::shared_ptr<ManualMainQueue> queue_;
};

}  // namespace ulvano

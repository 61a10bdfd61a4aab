/*
 * Keeps the process-wide main queue pointer behind a mutex and implements the queue that is
 * drained by hand. Posted jobs go straight to `ready_`; delayed ones wait in `delayed_` until a
 * drain finds them due and moves them over. `runUntil` and `runFor` build on `runUntilIdle`, which
 * picks a job under `mutex_` and runs it with the lock released.
 */
#include "Platform/Dispatch/MainQueue.h"

#include <algorithm>
#include <stdexcept>

namespace ulvano {
namespace {

struct Hook {
    std::mutex mutex;
    std::shared_ptr<MainQueue> queue;
};

// A function-local static is built on first use, so the hook also works during static
// initialisation elsewhere.
Hook& hook() {
    static Hook instance;
    return instance;
}

}  // namespace

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(hook().mutex);
    hook().queue = std::move(queue);
}

std::shared_ptr<MainQueue> MainQueue::current() {
    std::lock_guard lock(hook().mutex);
    if (!hook().queue) throw std::logic_error("No main queue is installed");
    // The caller gets its own reference, so an install(nullptr) on another thread cannot destroy
    // the queue while it is in use.
    return hook().queue;
}

bool MainQueue::isInstalled() {
    std::lock_guard lock(hook().mutex);
    return hook().queue != nullptr;
}

void postToMain(Executor::Job job) { MainQueue::current()->post(std::move(job)); }

void postToMainAfter(std::chrono::nanoseconds delay, Executor::Job job) {
    MainQueue::current()->postAfter(delay, std::move(job));
}

ManualMainQueue::ManualMainQueue() : owner_(std::this_thread::get_id()) {}

ManualMainQueue::~ManualMainQueue() {
    // Waits for a poster still inside post() (see there); jobs never run are dropped here.
    std::lock_guard lock(mutex_);
}

// Posters notify while holding the lock, and the destructor takes it: a job run and a queue
// destroyed on the draining thread can never leave a poster inside notify_all on a dead queue.
void ManualMainQueue::post(Job job) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
    changed_.notify_all();
}

void ManualMainQueue::postAfter(std::chrono::nanoseconds delay, Job job) {
    std::lock_guard lock(mutex_);
    delayed_.push_back(Delayed{Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), nextOrder_++,
                               std::move(job)});
    changed_.notify_all();
}

bool ManualMainQueue::isCurrent() const {
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    // Before the first drain `draining_` is the empty id, which matches no running thread.
    return me == owner_ || me == draining_;
}

bool ManualMainQueue::takeDue(Job& job) {
    // Called with mutex_ held. Delayed jobs that fell due join the ready ones in due order.
    const auto now = Clock::now();
    // `order` breaks ties so that equal deadlines run in posting order: dues 10, 5, 5 with orders
    // 0, 1, 2 sort to orders 1, 2, 0. With `now` at 7 the first two move over and the third stays.
    std::sort(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    size_t due = 0;
    while (due < delayed_.size() && delayed_[due].due <= now) ++due;
    // Appended behind the jobs already waiting, so a directly posted job runs before a delayed one
    // that falls due in the same check.
    for (size_t i = 0; i < due; ++i) ready_.push_back(std::move(delayed_[i].job));
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(due));
    if (ready_.empty()) return false;
    job = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

size_t ManualMainQueue::runUntilIdle() {
    size_t count = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            draining_ = std::this_thread::get_id();
            if (!takeDue(job)) return count;
        }
        // Runs unlocked because the job may call `post`, which takes the same non-recursive mutex.
        // If it throws, the exception leaves the drain with this job already removed and the rest
        // still queued.
        job();
        ++count;
    }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        runUntilIdle();
        // Checked after a drain and before the deadline, so even a zero timeout runs the due jobs
        // and asks once.
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (Clock::now() >= deadline) return false;
        // Sleeps 5 ms at most, since `done()` may turn true without a job being posted. With a
        // delayed job due in 3 ms the wait ends after 3.
        auto wakeAt = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
        for (const auto& delayed : delayed_) wakeAt = std::min(wakeAt, delayed.due);
        changed_.wait_until(lock, wakeAt, [this] { return !ready_.empty(); });
    }
}

void ManualMainQueue::runFor(std::chrono::nanoseconds duration) {
    runUntil([] { return false; }, duration);
    // Picks up jobs that fell due between the last drain and the deadline check.
    runUntilIdle();
}

size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + delayed_.size();
}

}  // namespace ulvano

#include "Platform/Dispatch/SerialQueue.h"

#include <asio/post.hpp>
#include <pthread.h>

#include "Platform/Dispatch/TimerState.h"
#include "Platform/Log/Log.h"

namespace ulvano {

void setCurrentThreadName(const std::string& label) {
    constexpr size_t kMax = 15;
    constexpr std::string_view kPrefix = "com.ulvano.";
    std::string name = label.starts_with(kPrefix) ? label.substr(kPrefix.size()) : label;
    if (name.size() > kMax) name = name.substr(name.size() - kMax);
    pthread_setname_np(pthread_self(), name.c_str());
}

void Timer::cancel() {
    if (!state_ || state_->cancelled.exchange(true)) return;
    // asio timers are not thread-safe: the cancel itself runs on the timer's own thread.
    asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
}

bool Timer::isCancelled() const { return !state_ || state_->cancelled.load(); }

namespace {

void arm(const std::shared_ptr<Timer::State>& state) {
    state->timer.async_wait([state](const asio::error_code& error) {
        if (error || state->cancelled.load()) return;
        state->job();
        if (state->interval.count() == 0 || state->cancelled.load()) return;
        auto next = state->timer.expiry() + state->interval;
        const auto now = asio::steady_timer::clock_type::now();
        // After a late run the grid goes on: a deadline that has passed runs once at once (the
        // missed ones are skipped, never fired back to back), and the runs after it fall on the
        // original schedule again rather than a whole interval after the late one.
        if (next < now) next += (now - next) / state->interval * state->interval;
        state->timer.expires_at(next);
        arm(state);
    });
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      core_(std::make_shared<Core>()),
      io_(core_->io),
      work_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())) {
    std::promise<std::thread::id> started;
    auto startedID = started.get_future();
    // The thread keeps its own reference to the core and its own copy of the label: when the
    // queue is destroyed by one of its jobs, the thread is detached and still needs both. The
    // context (and with it every handler it still holds) goes once the thread is out of run().
    thread_ = std::thread([core = core_, label = label_, &started] {
        setCurrentThreadName(label);
        started.set_value(std::this_thread::get_id());
        for (;;) {
            try {
                core->io.run();
                return;
            } catch (const std::exception& error) {
                // A job that throws must not take the queue down with it.
                Log::error("[SerialQueue] %s: job threw: %s", label.c_str(), error.what());
            } catch (...) {
                Log::error("[SerialQueue] %s: job threw an unknown exception", label.c_str());
            }
        }
    });
    threadID_ = startedID.get();
}

SerialQueue::~SerialQueue() {
    stop();
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) {
        if (isCurrent()) thread_.detach();  // destroyed by its own job: nothing can join it
        else thread_.join();
    }
}

void SerialQueue::post(Job job) {
    {
        std::lock_guard lock(core_->postMutex);
        if (!stopping_.load()) {
            asio::post(io_, std::move(job));
            return;
        }
    }
    // Dropped: `job` and what it holds are destroyed here, outside the lock.
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadID_; }

std::unique_ptr<Timer> SerialQueue::postAfter(std::chrono::nanoseconds delay, Job job) {
    auto state = std::make_shared<Timer::State>(io_);
    state->job = std::move(job);
    post([state, delay] {
        if (state->cancelled.load()) return;
        state->timer.expires_after(delay);
        arm(state);
    });
    return std::make_unique<Timer>(state);
}

std::unique_ptr<Timer> SerialQueue::repeating(std::chrono::nanoseconds interval, Job job) {
    if (interval.count() <= 0) interval = std::chrono::milliseconds(1);
    auto state = std::make_shared<Timer::State>(io_);
    state->job = std::move(job);
    state->interval = interval;
    post([state, interval] {
        if (state->cancelled.load()) return;
        state->timer.expires_after(interval);
        arm(state);
    });
    return std::make_unique<Timer>(state);
}

void SerialQueue::stop() {
    {
        std::lock_guard lock(core_->postMutex);
        if (!stopping_.exchange(true)) {
            // Behind every job already posted: finish them, then leave the loop.
            asio::post(io_, [io = &io_] { io->stop(); });
            work_.reset();
        }
    }
    if (isCurrent()) return;
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace ulvano

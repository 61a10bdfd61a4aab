/*
 * Runs the quit steps one after another on the calling thread. The pipeline's stop is a coroutine,
 * so it is detached and signals its end through a shared Finish, on which the caller blocks for at
 * most the limit.
 */
#include "App/OrderlyQuit.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

void runLogged(const char* what, const std::function<void()>& step) {
    if (!step) return;
    try {
        step();
    } catch (const Error& error) {
        Log::error("[OrderlyQuit] %s failed: %s", what, error.message.c_str());
    } catch (const std::exception& error) {
        Log::error("[OrderlyQuit] %s failed: %s", what, error.what());
    }
}

// Outlives the wait when the task ends late: the task reports into it whenever it ends.
struct Finish {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// Both parameters are taken by value, so the coroutine frame keeps them alive after run() has
// given up waiting. A task that throws still sets done: it has ended, and run() counts it as
// stopped.
Task<void> reportEnd(Task<void> task, std::shared_ptr<Finish> finish) {
    try {
        co_await task;
    } catch (const Error& error) {
        Log::error("[OrderlyQuit] Stopping the pipeline failed: %s", error.message.c_str());
    } catch (const std::exception& error) {
        Log::error("[OrderlyQuit] Stopping the pipeline failed: %s", error.what());
    }
    std::lock_guard lock(finish->mutex);
    finish->done = true;
    finish->changed.notify_all();
}

}  // namespace

bool OrderlyQuit::run(std::chrono::nanoseconds limit) const {
    runLogged("Stopping the device links", stopDeviceLinks);

    bool pipelineStopped = true;
    if (stopPipeline) {
        auto finish = std::make_shared<Finish>();
        try {
            detach(reportEnd(stopPipeline(), finish));
        } catch (const std::exception& error) {
            Log::error("[OrderlyQuit] Stopping the pipeline failed: %s", error.what());
            // Starting threw, so done is set here and the wait below returns at once.
            finish->done = true;
        }
        std::unique_lock lock(finish->mutex);
        // The predicate is tested before sleeping, so an end reported earlier is not missed. The
        // calling thread is blocked here: a stop that must resume on it would run into the limit.
        pipelineStopped = finish->changed.wait_for(lock, limit, [&] { return finish->done; });
        if (!pipelineStopped) {
            Log::error("[OrderlyQuit] The pipeline did not stop within %lld ms",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
        }
    }

    runLogged("Writing the preferences", flushPreferences);
    return pipelineStopped;
}

}  // namespace ulvano

#pragma once

// How a task ended, for tests that expect a failure.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"

namespace ulvano::testing {

// What a task threw, or nothing when it succeeded. Unlike syncWait, the task (and with it the
// exception it stored) is gone before the waiting thread goes on, so no exception object is
// released on one thread while another still reads it.
template <class T>
std::optional<Error> failureOf(Task<T> task) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Error> failure;
    detach([](Task<T> given, std::mutex& m, std::condition_variable& cv, bool& d,
              std::optional<Error>& f) -> Task<void> {
        std::optional<Error> outcome;
        {
            Task<T> inner = std::move(given);
            try {
                (void)co_await inner;
            } catch (const Error& error) {
                outcome = error;
            }
        }
        std::lock_guard lock(m);
        f = std::move(outcome);
        d = true;
        cv.notify_all();
    }(std::move(task), mutex, finished, done, failure));
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    return failure;
}

}  // namespace ulvano::testing

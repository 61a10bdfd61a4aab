#pragma once

// Small helpers for the view model's tasks (not part of its interface).

#include <exception>
#include <optional>
#include <utility>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Task.h"

namespace ulvano::streamcontrol {

// Runs `task` to its end and gives its failure as a value: a coroutine cannot wait inside a
// catch block, and every failure path has to hop back to the main queue first.
template <class T>
Task<std::optional<Error>> failureOf(Task<T> task) {
    try {
        co_await task;
    } catch (const Error& error) {
        co_return error;
    } catch (const std::exception& error) {
        co_return Error("StreamControlViewModel", -1, error.what());
    }
    co_return std::nullopt;
}

// `co_await onMain()` continues on the main queue (at once when already there).
inline Executor::ScheduleAwaitable onMain() { return MainQueue::current()->schedule(); }

}  // namespace ulvano::streamcontrol

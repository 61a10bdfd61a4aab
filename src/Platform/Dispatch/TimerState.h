/*
 * Shared by a timer's handle and the handlers waiting on its queue.
 */
#pragma once

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>

#include "Platform/Dispatch/Timer.h"

namespace ulvano {

struct Timer::State {
    explicit State(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void()> job;
    std::chrono::nanoseconds interval{0};  // zero: one-shot
    // Atomic because the cancelling thread may differ from the queue's thread.
    std::atomic<bool> cancelled{false};
};

}  // namespace ulvano

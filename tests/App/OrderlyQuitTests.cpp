/*
 * Drives OrderlyQuit with small substitute steps that record their turn, hang or throw. The tests
 * pin the order links, pipeline, preferences, and show that the preferences are flushed even when
 * an earlier step fails or the pipeline outlasts the limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "App/OrderlyQuit.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/WorkerPool.h"

using namespace ulvano;
using namespace std::chrono_literals;

namespace {

// Resumes on a pool thread before recording, so the expected order holds only if run() waits for
// the task before it flushes the preferences.
Task<void> stopsOnAWorker(std::vector<std::string>* order) {
    co_await WorkerPool::shared().schedule();
    order->push_back("pipeline");
}

// Takes the future by value, so the coroutine frame keeps its own copy while it blocks a pool
// thread.
Task<void> hangsOnAWorker(std::shared_future<void> release) {
    co_await WorkerPool::shared().schedule();
    release.wait();
}

Task<void> failsAtOnce(std::vector<std::string>* order) {
    order->push_back("pipeline");
    throw Error{"Test", 2, "encoder gone"};
    // Never reached, but it makes this function a coroutine; without it the error would leave the
    // call itself instead of passing through the task.
    co_return;
}

TEST(OrderlyQuit, LinksThenPipelineThenPreferences) {
    std::vector<std::string> order;
    const OrderlyQuit quit{
        .stopDeviceLinks = [&] { order.push_back("links"); },
        .stopPipeline = [&] { return stopsOnAWorker(&order); },
        .flushPreferences = [&] { order.push_back("preferences"); },
    };
    EXPECT_TRUE(quit.run());
    EXPECT_EQ(order, (std::vector<std::string>{"links", "pipeline", "preferences"}));
}

// A pipeline that never stops costs the time limit and no more; the preferences are still
// written and the caller learns it must not tear the pipeline down.
TEST(OrderlyQuit, APipelineThatHangsIsLeftAfterTheLimit) {
    std::promise<void> never;
    const std::shared_future<void> release = never.get_future().share();
    bool flushed = false;
    // The empty links step is skipped, not called.
    const OrderlyQuit quit{
        .stopDeviceLinks = {},
        .stopPipeline = [release] { return hangsOnAWorker(release); },
        .flushPreferences = [&] { flushed = true; },
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quit.run(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(flushed);
    never.set_value();  // lets the worker go before the test ends
}

TEST(OrderlyQuit, AFailingStepDoesNotStopTheNext) {
    std::vector<std::string> order;
    const OrderlyQuit quit{
        .stopDeviceLinks = [&]() { throw Error{"Test", 1, "link stuck"}; },
        .stopPipeline = [&] { return failsAtOnce(&order); },
        .flushPreferences = [&] { order.push_back("preferences"); },
    };
    // Still true after two errors: the result tells that the pipeline's task ended in time, not
    // that it succeeded.
    EXPECT_TRUE(quit.run());
    EXPECT_EQ(order, (std::vector<std::string>{"pipeline", "preferences"}));
}

}  // namespace

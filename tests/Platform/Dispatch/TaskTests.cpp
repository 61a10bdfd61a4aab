/*
 * Tests coroutine tasks and what resumes them: serial queues, a worker pool, completions settled
 * by other threads, and the main queue. Most tests block the test thread in syncWait while the
 * coroutine body hops elsewhere, then compare the value or error handed back. The main-queue tests
 * drain that queue by hand, because jobs posted to it wait for the test thread. Coroutines hold
 * references to queues and flags that live in the test body, so each test waits for its tasks
 * before those locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"

using namespace std::chrono_literals;
using namespace ulvano;

namespace {

// Throws instead of using an EXPECT, so a wrong thread reaches the test through whoever awaits the
// task.
Task<int> answerOn(SerialQueue& queue, int value) {
    co_await queue.schedule();
    if (!queue.isCurrent()) throw std::logic_error("not on the queue");
    co_return value;
}

// The throw comes after the hop, so the error starts on the queue's thread and has to travel to
// the awaiter.
Task<void> failOn(SerialQueue& queue) {
    co_await queue.schedule();
    throw Error("Test", 7, "failed on the queue");
}

}  // namespace

TEST(Task, IsLazyUntilAwaited) {
    bool started = false;
    auto make = [&]() -> Task<int> {
        started = true;
        co_return 1;
    };
    auto task = make();
    // Calling make() only created the coroutine; its first statement would already have set the
    // flag.
    EXPECT_FALSE(started);
    EXPECT_EQ(syncWait(std::move(task)), 1);
    EXPECT_TRUE(started);
}

TEST(Task, ResumesOnTheQueueItHoppedTo) {
    SerialQueue first("com.ulvano.first"), second("com.ulvano.second");
    auto hop = [&]() -> Task<std::pair<bool, bool>> {
        co_await first.schedule();
        // Checking both queues also catches a hop that leaves the coroutine on the queue it came
        // from.
        const bool onFirst = first.isCurrent() && !second.isCurrent();
        co_await second.schedule();
        const bool onSecond = second.isCurrent() && !first.isCurrent();
        co_return std::pair{onFirst, onSecond};
    };
    const auto [onFirst, onSecond] = syncWait(hop());
    EXPECT_TRUE(onFirst);
    EXPECT_TRUE(onSecond);
    EXPECT_EQ(syncWait(answerOn(first, 9)), 9);
}

TEST(Task, AnExceptionCrossesCoAwait) {
    SerialQueue queue("com.ulvano.test");
    auto outer = [&]() -> Task<std::string> {
        try {
            co_await failOn(queue);
        } catch (const Error& error) {
            // Joining domain, code and message makes the loss of any one field show in the
            // comparison.
            co_return error.domain + ":" + std::to_string(error.code) + ":" + error.message;
        }
        co_return "no failure";
    };
    EXPECT_EQ(syncWait(outer()), "Test:7:failed on the queue");
    EXPECT_THROW(syncWait(failOn(queue)), Error);
}

TEST(Task, SyncWaitHandsAFailureOverWhole) {
    // The failing task ends on the queue; the waiter reads the error on its own thread.
    SerialQueue queue("com.ulvano.test");
    // Repeated because a faulty handover between the two threads would show only in some
    // interleavings.
    for (int round = 0; round < 200; ++round) {
        try {
            syncWait(failOn(queue));
            ADD_FAILURE() << "no failure";
        } catch (const Error& error) {
            ASSERT_EQ(error.message, "failed on the queue");
        }
    }
}

TEST(Task, ManyAwaitsOfTasksThatFinishAtOnceComplete) {
    auto leaf = []() -> Task<int> { co_return 1; };
    auto loop = [&]() -> Task<int> {
        int sum = 0;
        // No leaf hops anywhere, so each await finishes at once. Resumes that nested on the stack
        // would go 2000 deep here.
        for (int i = 0; i < 2000; ++i) sum += co_await leaf();
        co_return sum;
    };
    EXPECT_EQ(syncWait(loop()), 2000);
}

TEST(Task, DetachRunsToTheEndAndLogsFailures) {
    SerialQueue queue("com.ulvano.test");
    std::atomic<bool> done{false};
    // Capturing starts before the failing task is detached, since nobody awaits that task and the
    // log is the only place its error can be seen.
    Log::Capture log;
    detach([](SerialQueue& q, std::atomic<bool>& flag) -> Task<void> {
        co_await q.schedule();
        flag = true;
    }(queue, done));
    detach(failOn(queue));
    // Jobs run in posting order, so an empty sync is a barrier behind the resumptions queued
    // before it.
    queue.sync([] {});
    queue.sync([] {});
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(log.contains("failed on the queue"));
}

TEST(Task, WorkerPoolRunsBlockingJobsOffTheCaller) {
    WorkerPool pool("com.ulvano.testpool", 3);
    auto job = [&]() -> Task<bool> {
        co_await pool.schedule();
        std::this_thread::sleep_for(1ms);
        co_return pool.isCurrent();
    };
    EXPECT_TRUE(syncWait(job()));
    // Three blocked jobs do not hold up the others beyond the pool's width.
    std::atomic<int> concurrent{0}, peak{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 9; ++i)
        pool.post([&] {
            const int now = ++concurrent;
            int seen = peak.load();
            // Raises peak to the highest count seen. A failed exchange reloads seen: with now = 3
            // and seen = 2, if another thread stores 3 first, seen becomes 3 and the loop ends.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --concurrent;
            ++finished;
        });
    // Stopping has to run all nine jobs and wait for them, as the counters are read right after
    // and the jobs refer to locals.
    pool.stop();
    EXPECT_EQ(finished.load(), 9);
    // Only the upper bound is checked; how many jobs really overlap depends on scheduling.
    EXPECT_LE(peak.load(), 3);
    EXPECT_FALSE(pool.isCurrent());
}

TEST(Completion, DeliversAValueFromAnotherThreadExactlyOnce) {
    Completion<int> completion;
    // The completion is passed by copy here and into the thread, so copies must share one outcome.
    auto wait = [](Completion<int> c) -> Task<int> { co_return co_await c; };
    std::thread late([completion] {
        std::this_thread::sleep_for(2ms);
        completion.succeed(5);
    });
    EXPECT_EQ(syncWait(wait(completion)), 5);
    late.join();
    // The first outcome stays: 6 and the late error are turned down, and the next wait still gives
    // 5.
    EXPECT_FALSE(completion.succeed(6));
    EXPECT_FALSE(completion.fail(Error("Test", 1, "late")));
    EXPECT_EQ(syncWait(wait(completion)), 5);  // already complete: no suspension
}

TEST(Completion, FirstOfRacingOutcomesWins) {
    for (int round = 0; round < 200; ++round) {
        Completion<void> completion;
        std::atomic<int> winners{0};
        std::thread a([&] { winners += completion.succeed() ? 1 : 0; });
        std::thread b([&] { winners += completion.fail(Error("Test", 2, "timeout")) ? 1 : 0; });
        a.join();
        b.join();
        // Zero would mean both outcomes were refused, two that both were accepted.
        EXPECT_EQ(winners.load(), 1);
    }
}

TEST(MainQueue, ManualQueueRunsJobsOnlyWhenDrained) {
    ScopedManualMainQueue main;
    std::vector<int> order;
    postToMain([&] { order.push_back(1); });
    postToMain([&] {
        order.push_back(2);
        // Posted while the queue is being drained, yet run by the same runUntilIdle call, which is
        // why that returns 3.
        postToMain([&] { order.push_back(3); });
    });
    postToMainAfter(30ms, [&] { order.push_back(4); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(main->runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The delayed job is not due during the drain, so it stays pending until runUntil waits for
    // it.
    EXPECT_EQ(main->pendingCount(), 1u);
    EXPECT_TRUE(main->runUntil([&] { return order.size() == 4; }, 2s));
    EXPECT_EQ(order.back(), 4);
}

TEST(MainQueue, TaskHopsFromAQueueToTheMainQueue) {
    ScopedManualMainQueue main;
    SerialQueue queue("com.ulvano.test");
    struct Seen {
        std::atomic<bool> finished{false};
        bool onQueue = false, onMain = false;
        std::thread::id resumedOn;
    } seen;
    // A coroutine lambda's captures die with the lambda object: state goes in as parameters.
    detach([](SerialQueue& q, Seen& s) -> Task<void> {
        co_await q.schedule();
        s.onQueue = q.isCurrent();
        // Looked up from the serial queue's thread, so the installed queue must be visible beyond
        // the thread that installed it.
        co_await MainQueue::current()->schedule();
        s.onMain = MainQueue::current()->isCurrent();
        s.resumedOn = std::this_thread::get_id();
        // Set last, so once it reads true the other fields are filled in.
        s.finished = true;
    }(queue, seen));
    // The coroutine's second half runs inside this call, on the test thread; without it the task
    // would stay suspended.
    EXPECT_TRUE(main->runUntil([&] { return seen.finished.load(); }));
    EXPECT_TRUE(seen.onQueue);
    EXPECT_TRUE(seen.onMain);
    EXPECT_EQ(seen.resumedOn, std::this_thread::get_id());
}

TEST(MainQueue, NoInstalledQueueIsAClearError) {
    // Clears any installed queue, so the result does not depend on earlier tests.
    MainQueue::install(nullptr);
    EXPECT_FALSE(MainQueue::isInstalled());
    EXPECT_THROW(postToMain([] {}), std::logic_error);
}

#include <gtest/gtest.h>

#include <future>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/SerialQueue.h"

using namespace std::chrono_literals;
using ulvano::SerialQueue;

namespace {

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

}  // namespace

TEST(SerialQueue, RunsJobsInPostingOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.ulvano.transport.tcp");
    std::vector<int> order;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    // Several producers; each one's jobs must keep their order and never overlap.
    constexpr int kProducers = 4, kJobs = 500;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> perProducer(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i)
                queue.post([&, p, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    perProducer[p].push_back(i);
                    threads.push_back(std::this_thread::get_id());
                    running.fetch_sub(1);
                });
        });
    }
    for (auto& t : producers) t.join();
    queue.sync([&] { names.push_back(currentThreadName()); });

    EXPECT_FALSE(overlapped);
    for (const auto& jobs : perProducer) {
        ASSERT_EQ(jobs.size(), size_t(kJobs));
        for (int i = 0; i < kJobs; ++i) EXPECT_EQ(jobs[i], i);
    }
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    // Linux keeps 15 characters: the label's tail.
    EXPECT_EQ(names.at(0), "transport.tcp");
}

TEST(SerialQueue, SyncReturnsValuesAndCarriesExceptions) {
    SerialQueue queue("com.ulvano.test");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // From the queue's own thread sync runs inline instead of deadlocking.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
}

TEST(SerialQueue, StopRunsWhatWasPostedThenJoinsAndDropsTheRest) {
    std::atomic<int> ran{0};
    auto queue = std::make_unique<SerialQueue>("com.ulvano.test");
    for (int i = 0; i < 100; ++i)
        queue->post([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    queue->stop();
    EXPECT_EQ(ran.load(), 100);
    EXPECT_TRUE(queue->isStopped());
    queue->post([&] { ++ran; });
    EXPECT_THROW(queue->sync([] { return 1; }), ulvano::Error);
    queue->stop();  // idempotent
    queue.reset();
    EXPECT_EQ(ran.load(), 100);
}

// Counts how many of its copies' originals are still alive.
struct Token {
    explicit Token(std::atomic<int>& alive) : alive_(&alive) { ++*alive_; }
    Token(const Token& other) : alive_(other.alive_) { ++*alive_; }
    Token& operator=(const Token&) = delete;
    ~Token() { --*alive_; }
    std::atomic<int>* alive_;
};

TEST(SerialQueue, AJobPostedWhileTheQueueStopsRunsOrIsDestroyedBeforeStopReturns) {
    // A job left behind the stop marker would neither run nor be destroyed until the queue is;
    // one that holds the queue's owner would then never be destroyed at all.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> alive{0};
        std::atomic<bool> go{false};
        auto queue = std::make_unique<SerialQueue>("com.ulvano.test");
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t)
            posters.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) queue->post([token = Token(alive)] {});
            });
        go = true;
        std::this_thread::yield();
        queue->stop();
        for (auto& poster : posters) poster.join();
        ASSERT_EQ(alive.load(), 0) << "round " << round;
    }
}

TEST(SerialQueue, AQueueDestroyedByItsOwnJobLetsItsThreadFinishAndDestroysWhatIsLeft) {
    std::atomic<int> alive{0};
    auto queue = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("com.ulvano.test"));
    auto timer = std::make_shared<std::unique_ptr<ulvano::Timer>>((*queue)->postAfter(1h, [token = Token(alive)] {}));
    std::promise<void> destroyed;
    (*queue)->post([queue, timer, &destroyed] {
        timer->reset();
        // The last owner lets go from the queue's own thread, as a link released by its own
        // completion does: the context must outlive this job.
        queue->reset();
        destroyed.set_value();
    });
    ASSERT_EQ(destroyed.get_future().wait_for(30s), std::future_status::ready);
    // The timer's pending wait goes with the context, once the detached thread has left run().
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (alive.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(alive.load(), 0);
}

TEST(SerialQueue, ConcurrentStopsAreSafe) {
    SerialQueue queue("com.ulvano.test");
    queue.post([] { std::this_thread::sleep_for(5ms); });
    std::thread a([&] { queue.stop(); });
    std::thread b([&] { queue.stop(); });
    a.join();
    b.join();
    EXPECT_TRUE(queue.isStopped());
}

TEST(SerialQueue, AThrowingJobDoesNotEndTheQueue) {
    SerialQueue queue("com.ulvano.test");
    queue.post([] { throw std::runtime_error("job failure"); });
    EXPECT_EQ(queue.sync([] { return 5; }), 5);
}

TEST(SerialQueue, PostAfterRunsOnceAndCanBeCancelled) {
    SerialQueue queue("com.ulvano.test");
    std::atomic<int> fired{0}, cancelledFired{0};
    auto timer = queue.postAfter(5ms, [&] { ++fired; });
    auto cancelled = queue.postAfter(20ms, [&] { ++cancelledFired; });
    cancelled->cancel();
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(cancelledFired.load(), 0);
}

TEST(SerialQueue, RepeatingTimerRepeatsUntilCancelled) {
    SerialQueue queue("com.ulvano.test");
    std::atomic<int> ticks{0};
    bool onQueue = true;
    auto timer = queue.repeating(2ms, [&] {
        onQueue = onQueue && queue.isCurrent();
        ++ticks;
    });
    EXPECT_TRUE(eventually([&] { return ticks.load() >= 5; }));
    // Cancelled on the queue itself, no run starts afterwards.
    int atCancel = queue.sync([&] {
        timer->cancel();
        return ticks.load();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), atCancel);
    EXPECT_TRUE(queue.sync([&] { return onQueue; }));
}

TEST(SerialQueue, DestroyingTheTimerHandleCancelsIt) {
    SerialQueue queue("com.ulvano.test");
    std::atomic<int> ticks{0};
    {
        auto timer = queue.repeating(1ms, [&] { ++ticks; });
        eventually([&] { return ticks.load() >= 2; });
    }
    const int atRelease = queue.sync([&] { return ticks.load(); });
    std::this_thread::sleep_for(10ms);
    EXPECT_LE(ticks.load(), atRelease + 1);  // a run already under way may finish
}

TEST(SerialQueue, StopWithPendingTimersNeverFiresThem) {
    std::atomic<int> fired{0};
    std::unique_ptr<ulvano::Timer> timer;
    {
        SerialQueue queue("com.ulvano.test");
        timer = queue.postAfter(50ms, [&] { ++fired; });
        timer.reset();
        auto repeating = queue.repeating(1ms, [&] {});
        queue.stop();
    }
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(fired.load(), 0);
}

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct RunLog {
    std::mutex mutex;
    std::vector<std::pair<TimePoint, TimePoint>> runs;  // start, end
    size_t count() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
};

}  // namespace

TEST(SerialQueue, RepeatingTimerThatOverrunsRunsAgainAtOnceInsteadOfAWholeIntervalLater) {
    // A job slower than its interval (a grab taking 25 ms at a 20 ms cadence) must run back to
    // back, not every other interval.
    SerialQueue queue("com.ulvano.test");
    RunLog log;
    auto timer = queue.repeating(20ms, [&] {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(25ms);
        std::lock_guard lock(log.mutex);
        log.runs.emplace_back(start, std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(eventually([&] { return log.count() >= 12; }, 30s));
    timer->cancel();
    queue.sync([] {});  // a run under way when cancelled finishes before the log goes away
    std::lock_guard lock(log.mutex);
    std::vector<double> gaps;
    for (size_t i = 1; i < log.runs.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(log.runs[i].first - log.runs[i - 1].second).count());
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 10.0) << "runs wait an interval after a late run";
}

TEST(SerialQueue, RepeatingTimerAfterAStallRunsOnceNotOncePerMissedInterval) {
    SerialQueue queue("com.ulvano.test");
    RunLog log;
    std::atomic<bool> stalled{false};
    auto timer = queue.repeating(40ms, [&] {
        const auto start = std::chrono::steady_clock::now();
        // The first run stalls past three more deadlines.
        if (!stalled.exchange(true)) std::this_thread::sleep_for(130ms);
        std::lock_guard lock(log.mutex);
        log.runs.emplace_back(start, std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(eventually([&] { return log.count() >= 4; }, 30s));
    timer->cancel();
    queue.sync([] {});  // a run under way when cancelled finishes before the log goes away
    std::lock_guard lock(log.mutex);
    const TimePoint stallEnd = log.runs[0].second;
    int soonAfter = 0;
    for (size_t i = 1; i < log.runs.size(); ++i)
        if (log.runs[i].first - stallEnd < 20ms) ++soonAfter;
    // One catch-up run at once; the next one only at the following deadline of the grid.
    EXPECT_EQ(soonAfter, 1);
}

#include "App/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "App/CoreApplicationTest.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;
using QtMainQueueTest = CoreApplicationTest;

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST_F(QtMainQueueTest, JobsPostedFromAnotherThreadRunOnTheGuiThreadInOrder) {
    auto queue = std::make_shared<QtMainQueue>();
    std::vector<int> order;
    bool allOnGuiThread = true;
    std::atomic<bool> currentOnWorker{true};

    std::thread worker([&] {
        currentOnWorker = queue->isCurrent();
        for (int i = 0; i < 100; ++i) {
            queue->post([&, i] {
                allOnGuiThread = allOnGuiThread && onGuiThread() && queue->isCurrent();
                order.push_back(i);
                if (i == 99) QCoreApplication::exit(0);
            });
        }
    });
    worker.join();

    ASSERT_TRUE(runEventLoop());
    EXPECT_FALSE(currentOnWorker);
    EXPECT_TRUE(queue->isCurrent());
    EXPECT_TRUE(allOnGuiThread);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(QtMainQueueTest, PostOnTheGuiThreadNeverRunsInline) {
    QtMainQueue queue;
    bool ran = false;
    queue.post([&] {
        ran = true;
        QCoreApplication::exit(0);
    });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(runEventLoop());
    EXPECT_TRUE(ran);
}

// A timer started on a thread without a Qt event loop would never fire; the queue must still
// deliver delayed jobs posted from such threads (serial queues, the worker pool).
TEST_F(QtMainQueueTest, DelayedJobsFromAPlainThreadRunOnTheGuiThread) {
    auto queue = std::make_shared<QtMainQueue>();
    std::vector<int> ran;
    bool allOnGuiThread = true;
    auto record = [&](int id) {
        return [&, id] {
            allOnGuiThread = allOnGuiThread && onGuiThread();
            ran.push_back(id);
            if (ran.size() == 3) QCoreApplication::exit(0);
        };
    };
    std::thread worker([&] {
        queue->postAfter(20ms, record(1));
        queue->postAfter(-5s, record(2));  // already due: runs as soon as possible
        queue->postAfter(1ns, record(3));  // rounded up, never early
    });
    worker.join();

    ASSERT_TRUE(runEventLoop());
    EXPECT_TRUE(allOnGuiThread);
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(QtMainQueueTest, JobsStillPendingWhenTheQueueIsDestroyedAreDropped) {
    bool dropped = false;
    {
        QtMainQueue queue;
        queue.post([&] { dropped = true; });
        queue.postAfter(0ms, [&] { dropped = true; });
    }
    // Started after the dropped timer with the same delay, so it fires after it.
    QtMainQueue later;
    later.postAfter(0ms, [] { QCoreApplication::exit(0); });
    ASSERT_TRUE(runEventLoop());
    EXPECT_FALSE(dropped);
}

TEST_F(QtMainQueueTest, ReleasingTheLastReferenceOnAnotherThreadIsSafe) {
    auto queue = std::make_shared<QtMainQueue>();
    int runs = 0;
    queue->post([&] { ++runs; });
    std::thread worker([queue = std::move(queue)]() mutable { queue.reset(); });
    worker.join();

    QtMainQueue later;
    later.post([] { QCoreApplication::exit(0); });
    ASSERT_TRUE(runEventLoop());
    // Posted before the release, so it is delivered before the deferred deletion.
    EXPECT_EQ(runs, 1);
}

TEST_F(QtMainQueueTest, MustBeCreatedOnTheGuiThread) {
    bool threw = false;
    std::thread worker([&] {
        try {
            QtMainQueue queue;
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    worker.join();
    EXPECT_TRUE(threw);
}

TEST(QtMainQueueWithoutApplication, CannotBeCreated) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_THROW(QtMainQueue(), std::logic_error);
}

}  // namespace
}  // namespace ulvano

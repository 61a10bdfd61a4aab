#include "Platform/Dispatch/SliceWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace ulvano {
namespace {

TEST(SliceWorkers, EverySliceRunsOnceInEveryRound) {
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        SliceWorkers workers("com.ulvano.test.slices", threads);
        EXPECT_EQ(workers.threadCount(), threads);
        for (int count : {0, 1, 3, 64}) {
            for (int round = 0; round < 50; ++round) {
                std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
                workers.run(count, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
                // Returned only after every slice ended: nothing runs late into the next round.
                for (const auto& n : runs) ASSERT_EQ(n.load(), 1);
            }
        }
    }
}

TEST(SliceWorkers, OneThreadRunsEverythingOnTheCaller) {
    SliceWorkers workers("com.ulvano.test.slices", 1);
    std::set<std::thread::id> seen;
    workers.run(8, [&](int) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(SliceWorkers, SlicesSpreadOverTheWorkers) {
    SliceWorkers workers("com.ulvano.test.slices", 4);
    std::atomic<int> inside{0}, most{0};
    // Each slice stays until two have been inside at once (or long past any scheduling delay):
    // the first one in can only leave once another thread has taken one of the rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    workers.run(8, [&](int) {
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        while (most.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        inside.fetch_sub(1);
    });
    EXPECT_GE(most.load(), 2);
}

}  // namespace
}  // namespace ulvano

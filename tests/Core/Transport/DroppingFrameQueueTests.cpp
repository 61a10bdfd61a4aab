/*
 * Exercises a bounded frame queue that discards its oldest frame to make room, first on one
 * thread, then with two producers racing a consumer. Frames are told apart by timestamp, so the
 * timestamps that come out show which frames survived and in what order.
 */
#include "Core/Transport/Buffer/DroppingFrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ulvano {
namespace {

using Item = DroppingFrameQueue::QueueItem;

// The payload is the low byte of the timestamp, so 256 gives 0; identify frames by timestampNs,
// not by their data.
Item frame(std::uint64_t timestampNs) {
    return Item{makeBytes(std::vector<std::uint8_t>{static_cast<std::uint8_t>(timestampNs)}), timestampNs, 1920, 1080,
                2, false};
}

// Stops at the first empty dequeue, so the result is complete only while no other thread is
// enqueuing.
std::vector<std::uint64_t> drain(DroppingFrameQueue& queue) {
    std::vector<std::uint64_t> out;
    while (auto item = queue.dequeue()) out.push_back(item->timestampNs);
    return out;
}

TEST(DroppingFrameQueueTests, FullQueueDropsTheOldest) {
    DroppingFrameQueue queue(2);
    queue.enqueue(frame(1));
    queue.enqueue(frame(2));

    // The third frame exceeds the capacity of 2: frame 1 gives way and the count stays at 2.
    EXPECT_TRUE(queue.enqueue(frame(3)));
    EXPECT_EQ(queue.count(), 2);
    EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{2, 3}));
}

TEST(DroppingFrameQueueTests, ItemsLeaveInOrderThenNothing) {
    DroppingFrameQueue queue(2);
    queue.enqueue(frame(1));
    queue.enqueue(frame(2));

    auto first = queue.dequeue();
    auto second = queue.dequeue();

    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->timestampNs, 1u);
    EXPECT_EQ(second->timestampNs, 2u);
    EXPECT_FALSE(queue.dequeue());
}

TEST(DroppingFrameQueueTests, ItemComesBackWithEveryField) {
    DroppingFrameQueue queue(2);
    auto payload = makeBytes(std::vector<std::uint8_t>{9, 8, 7});
    queue.enqueue({payload, 42, 640, 480, 3, true});

    auto item = queue.dequeue();

    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, payload) << "the payload is shared, not copied";
    EXPECT_EQ(item->timestampNs, 42u);
    EXPECT_EQ(item->width, 640);
    EXPECT_EQ(item->height, 480);
    EXPECT_EQ(item->codecType, 3);
    EXPECT_TRUE(item->isKeyFrame);
}

TEST(DroppingFrameQueueTests, ClearOnAFullQueue) {
    DroppingFrameQueue queue(2);
    queue.enqueue(frame(1));
    queue.enqueue(frame(2));

    queue.clear();

    EXPECT_EQ(queue.count(), 0);
    EXPECT_FALSE(queue.dequeue());
}

TEST(DroppingFrameQueueTests, CapacityOneKeepsOnlyTheNewest) {
    DroppingFrameQueue queue(1);
    for (std::uint64_t t = 1; t <= 5; ++t) queue.enqueue(frame(t));

    EXPECT_EQ(queue.maxCapacity(), 1);
    EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{5}));
}

TEST(DroppingFrameQueueTests, CapacityBelowOneIsRefused) {
    EXPECT_THROW(DroppingFrameQueue(0), std::invalid_argument);
    EXPECT_THROW(DroppingFrameQueue(-1), std::invalid_argument);
    EXPECT_THROW(DroppingFrameQueue(INT64_MIN), std::invalid_argument);
}

// Two producers and one consumer: the queue never exceeds its capacity, and each producer's
// frames come out in the order it enqueued them.
TEST(DroppingFrameQueueTests, ConcurrentProducersKeepOrderAndCapacity) {
    DroppingFrameQueue queue(2);
    constexpr std::uint64_t perProducer = 20000;
    std::atomic<int> producersLeft{2};
    std::atomic<bool> overCapacity{false};

    auto produce = [&](std::uint64_t producer) {
        for (std::uint64_t i = 1; i <= perProducer; ++i) {
            // Packs producer and sequence into one number: producer 2, frame 5 gives 400005, which
            // the consumer splits by 200000 into 2 and 5. Sequences end at 20000, so the two
            // ranges can't overlap.
            queue.enqueue(frame(producer * perProducer * 10 + i));
            if (queue.count() > 2) overCapacity = true;
        }
        --producersLeft;
    };
    std::thread first(produce, 1);
    std::thread second(produce, 2);

    // Indexed by producer number, so slot 0 stays unused; sequences start at 1, above the initial
    // 0.
    std::uint64_t last[3] = {0, 0, 0};
    bool ordered = true;
    for (;;) {
        // Must be read before the dequeue. Read afterwards, a producer could add its last frame
        // and finish in between, and the loop would end with that frame still queued.
        bool finished = producersLeft == 0;
        auto item = queue.dequeue();
        if (!item) {
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        auto producer = item->timestampNs / (perProducer * 10);
        auto sequence = item->timestampNs % (perProducer * 10);
        // Gaps are fine, since frames get dropped; only a repeat or a step back breaks the order.
        if (sequence <= last[producer]) ordered = false;
        last[producer] = sequence;
    }
    first.join();
    second.join();

    EXPECT_FALSE(overCapacity);
    EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace ulvano

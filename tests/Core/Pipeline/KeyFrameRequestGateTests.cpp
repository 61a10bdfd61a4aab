#include "Core/Pipeline/KeyFrameRequestGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"

namespace ulvano {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// A gate over a hand-moved clock that counts its requests.
struct GateFixture : ::testing::Test {
    std::uint64_t nowNs = 1'000 * ms;
    int requests = 0;
    KeyFrameRequestGate gate{[this] { ++requests; }, [this] { return nowNs; }};
};

TEST_F(GateFixture, AWishLeadsToOneRequestAndNoneWithoutAWish) {
    EXPECT_FALSE(gate.frameBroadcast(false, false));
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(gate.frameBroadcast(false, true));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(gate.isRequestOutstanding());
}

TEST_F(GateFixture, NoSecondRequestWithinTheIntervalEvenAfterTheKeyFrameCameOut) {
    gate.frameBroadcast(false, true);
    nowNs += 100 * ms;
    EXPECT_FALSE(gate.frameBroadcast(true, true));  // came out, but too soon for another
    EXPECT_FALSE(gate.isRequestOutstanding());
    nowNs += 149 * ms;
    EXPECT_FALSE(gate.frameBroadcast(false, true));
    nowNs += 1 * ms;
    EXPECT_TRUE(gate.frameBroadcast(false, true));
    EXPECT_EQ(requests, 2);
}

TEST_F(GateFixture, NoSecondRequestBeforeTheForcedKeyFrameCameOut) {
    gate.frameBroadcast(false, true);
    // Pictures already inside the encoder still come out as deltas.
    for (int i = 1; i <= 30; ++i) {
        nowNs += 16 * ms;
        EXPECT_FALSE(gate.frameBroadcast(false, true)) << "delta " << i;
    }
    EXPECT_EQ(requests, 1);
    nowNs += 16 * ms;
    EXPECT_FALSE(gate.frameBroadcast(true, false));  // the key frame; every link is served
    nowNs += 16 * ms;
    EXPECT_TRUE(gate.frameBroadcast(false, true));  // a new loss, 500 ms after the first request
    EXPECT_EQ(requests, 2);
}

TEST_F(GateFixture, ALostRequestStopsHoldingTheNextOneBackAfterASecond) {
    gate.frameBroadcast(false, true);
    nowNs += 999 * ms;
    EXPECT_FALSE(gate.frameBroadcast(false, true));
    nowNs += 1 * ms;
    EXPECT_TRUE(gate.frameBroadcast(false, true));
    EXPECT_EQ(requests, 2);
}

TEST_F(GateFixture, ResetAllowsARequestAtOnce) {
    gate.frameBroadcast(false, true);
    gate.reset();
    EXPECT_FALSE(gate.isRequestOutstanding());
    EXPECT_TRUE(gate.frameBroadcast(false, true));
    EXPECT_EQ(requests, 2);
}

TEST_F(GateFixture, AClockGoingBackwardsAllowsNoRequest) {
    gate.frameBroadcast(true, true);
    gate.frameBroadcast(true, false);
    nowNs -= 500 * ms;
    EXPECT_FALSE(gate.frameBroadcast(false, true));
    EXPECT_EQ(requests, 1);
}

TEST(KeyFrameRequestGate, ReportsFromManyThreadsMakeOneRequest) {
    std::atomic<int> requests{0};
    KeyFrameRequestGate gate([&] { requests.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5'000; ++i) gate.frameBroadcast(false, true);
        });
    for (auto& thread : threads) thread.join();
    // No key frame ever came out: only the give-up could allow a second one, and that takes a
    // second of wall-clock time between two requests.
    EXPECT_GE(requests.load(), 1);
    EXPECT_LE(requests.load(), 2);
}

// A 60 fps encoder on a simulated clock: a key frame every 60 pictures, and a requested one
// three pictures after the request (the pictures already submitted come out first).
class FakeEncoder {
public:
    static constexpr int periodicInterval = 60;
    static constexpr int pipelineDepth = 3;

    void requestKeyFrame() {
        if (!forcedAt_) forcedAt_ = frame_ + pipelineDepth;
    }
    KeyFrameGatedQueue::QueueItem next(std::uint64_t timestampNs) {
        KeyFrameGatedQueue::QueueItem item;
        item.codecType = 2;
        item.timestampNs = timestampNs;
        item.isKeyFrame = frame_ - lastKey_ >= periodicInterval || (forcedAt_ && frame_ >= *forcedAt_);
        if (item.isKeyFrame) {
            lastKey_ = frame_;
            forcedAt_.reset();
        }
        ++frame_;
        return item;
    }

private:
    std::int64_t frame_ = 0;
    std::int64_t lastKey_ = -periodicInterval;
    std::optional<std::int64_t> forcedAt_;
};

// A device link: its real frame queue, drained at a fixed rate per second.
class FakeLink {
public:
    explicit FakeLink(double framesPerSecond) : rate_(framesPerSecond) {}

    void send(KeyFrameGatedQueue::QueueItem item) { queue_.push(std::move(item)); }
    void drainFor(double seconds) {
        credit_ += rate_ * seconds;
        while (credit_ >= 1) {
            auto item = queue_.pop();
            if (!item) {
                credit_ = std::min(credit_, 1.0);
                break;
            }
            credit_ -= 1;
            ++shown;
            if (item->isKeyFrame) ++keyFramesShown;
        }
    }
    bool wantsKeyFrame() const { return queue_.wantsKeyFrame(); }

    int shown = 0;
    int keyFramesShown = 0;

private:
    KeyFrameGatedQueue queue_{2};
    double rate_;
    double credit_ = 0;
};

struct SimulatedRun {
    int requests = 0;
    std::uint64_t shortestGapNs = UINT64_MAX;
    int cappedShown = 0;
    int fastShown = 0;
    int fastKeyFrames = 0;
};

// Ten simulated seconds of a 60 fps stream to a link that carries 56 fps and one that
// carries everything; the hub's side is the loop body: broadcast, then ask the links.
SimulatedRun simulate(bool withGate) {
    constexpr int fps = 60;
    constexpr int seconds = 10;
    constexpr std::uint64_t frameNs = 1'000'000'000ULL / fps;
    std::uint64_t nowNs = 1'000'000'000ULL;
    SimulatedRun run;
    FakeEncoder encoder;
    FakeLink capped(56), fast(1000);
    std::optional<std::uint64_t> lastRequestNs;
    KeyFrameRequestGate gate(
        [&] {
            ++run.requests;
            if (lastRequestNs) run.shortestGapNs = std::min(run.shortestGapNs, nowNs - *lastRequestNs);
            lastRequestNs = nowNs;
            encoder.requestKeyFrame();
        },
        [&] { return nowNs; });
    for (int i = 0; i < fps * seconds; ++i) {
        nowNs += frameNs;
        const auto frame = encoder.next(nowNs);
        capped.send(frame);
        fast.send(frame);
        if (withGate) gate.frameBroadcast(frame.isKeyFrame, capped.wantsKeyFrame() || fast.wantsKeyFrame());
        capped.drainFor(1.0 / fps);
        fast.drainFor(1.0 / fps);
    }
    run.cappedShown = capped.shown;
    run.fastShown = fast.shown;
    run.fastKeyFrames = fast.keyFramesShown;
    return run;
}

TEST(KeyFrameRequestGate, ACappedLinkNextToAFastOneStaysWithinTheLimit) {
    const SimulatedRun gated = simulate(true);
    const SimulatedRun ungated = simulate(false);

    // Never more than one request per quarter second, and the fast link sees no more key
    // frames than the periodic ones plus that limit.
    EXPECT_GT(gated.requests, 0);
    EXPECT_GE(gated.shortestGapNs, 250 * ms);
    EXPECT_LE(gated.requests, 40);
    EXPECT_LE(gated.fastKeyFrames, 10 + gated.requests);
    EXPECT_LE(gated.fastKeyFrames, 50);
    EXPECT_EQ(gated.fastShown, 600);

    // The capped link shows far more than the slideshow it shows waiting for periodic key frames.
    EXPECT_GT(gated.cappedShown, ungated.cappedShown * 3 / 2)
        << "gated " << gated.cappedShown << " ungated " << ungated.cappedShown;
    EXPECT_EQ(ungated.requests, 0);
}

}  // namespace
}  // namespace ulvano

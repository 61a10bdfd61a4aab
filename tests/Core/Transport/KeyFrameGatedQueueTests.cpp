#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ulvano {
namespace {

using Item = KeyFrameGatedQueue::QueueItem;

// A frame named by a letter and its sequence number:
// K/D H.264 key/delta, H/E HEVC key/delta, J a JPEG picture whose key-frame flag is false.
Item frameNamed(const std::string& name) {
    Item item;
    item.timestampNs = std::stoull(name.substr(1));
    item.width = 1920;
    item.height = 1080;
    switch (name[0]) {
    case 'K': item.codecType = 2; item.isKeyFrame = true; break;
    case 'D': item.codecType = 2; item.isKeyFrame = false; break;
    case 'H': item.codecType = 3; item.isKeyFrame = true; break;
    case 'E': item.codecType = 3; item.isKeyFrame = false; break;
    case 'J': item.codecType = 1; item.isKeyFrame = false; break;
    default: throw std::invalid_argument("unknown frame " + name);
    }
    return item;
}

std::string nameOf(const Item& item) {
    char letter = item.codecType == 1 ? 'J' : item.codecType == 2 ? (item.isKeyFrame ? 'K' : 'D')
                                                                  : (item.isKeyFrame ? 'H' : 'E');
    return letter + std::to_string(item.timestampNs);
}

// Runs a script of words: a frame name pushes it, "pop" pops, "lost" marks a loss, "missed"
// frames not given to the link, "reset" and "clear" do so. The trace lists each discarded push
// as "!name" and each pop as the frame's name or "-".
std::string run(KeyFrameGatedQueue& queue, const std::string& script) {
    std::istringstream words(script);
    std::vector<std::string> trace;
    for (std::string word; words >> word;) {
        if (word == "pop") {
            auto item = queue.pop();
            trace.push_back(item ? nameOf(*item) : "-");
        } else if (word == "lost") {
            queue.markLost();
        } else if (word == "missed") {
            queue.markMissed();
        } else if (word == "reset") {
            queue.reset();
        } else if (word == "clear") {
            queue.clear();
        } else if (!queue.push(frameNamed(word))) {
            trace.push_back("!" + word);
        }
    }
    std::string joined;
    for (const auto& entry : trace) joined += (joined.empty() ? "" : " ") + entry;
    return joined;
}

struct Sequence {
    const char* name;
    std::int64_t capacity;
    const char* script;
    const char* trace;
    bool wantsKeyFrameAfter;
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.script; }

class KeyFrameGatedSequenceTests : public ::testing::TestWithParam<Sequence> {};

TEST_P(KeyFrameGatedSequenceTests, NoDeltaLeavesAfterALossBeforeAKeyFrame) {
    const auto& sequence = GetParam();
    KeyFrameGatedQueue queue(sequence.capacity);

    EXPECT_EQ(run(queue, sequence.script), sequence.trace) << sequence.script;
    EXPECT_EQ(queue.wantsKeyFrame(), sequence.wantsKeyFrameAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyFrameGatedSequenceTests,
    ::testing::Values(
        // Before the first frame a link sends.
        Sequence{"freshQueueWaitsForKeyFrame", 2, "D1 D2 K3 D4 pop pop pop", "!D1 !D2 K3 D4 -", false},
        Sequence{"freshQueueWantsKeyFrame", 2, "", "", true},
        Sequence{"unbrokenStreamPasses", 2, "K1 pop D2 pop D3 pop", "K1 D2 D3", false},
        // Dropped by the full queue.
        Sequence{"droppedKeyFrameTakesItsDeltas", 2, "K1 D2 D3 pop", "!D3 -", true},
        Sequence{"recoversAtNextKeyFrame", 2, "K1 D2 D3 D4 K5 D6 pop pop pop", "!D3 !D4 K5 D6 -", false},
        Sequence{"keyFrameBehindTheDropSurvives", 2, "K1 K2 D3 pop pop pop", "K2 D3 -", false},
        Sequence{"droppedDeltaBeforeAKeyFrame", 2, "K1 pop D2 K3 D4 pop pop", "K1 K3 D4", false},
        Sequence{"droppedDeltaTakesTheDeltasBehindIt", 3, "K1 pop D2 D3 D4 D5 pop pop", "K1 !D5 - -", true},
        Sequence{"capacityOnePassesOnlyKeyFramesUnderPressure", 1, "K1 D2 pop K3 K4 pop", "!D2 - K4", false},
        Sequence{"hevcLikeH264", 2, "H1 E2 E3 pop H4 E5 pop pop", "!E3 - H4 E5", false},
        // JPEG pictures stand alone.
        Sequence{"jpegIsAlwaysAKeyFrame", 2, "J1 J2 J3 pop pop pop", "J2 J3 -", false},
        Sequence{"droppedJpegDoesNotGate", 2, "K1 pop J2 D3 D4 pop pop", "K1 D3 D4", false},
        // A failed write of the frame just popped.
        Sequence{"failedWriteTakesTheDeltasBehindIt", 2, "K1 D2 pop lost pop D3 K4 pop", "K1 - !D3 K4", false},
        Sequence{"failedWriteKeepsQueuedKeyFrame", 2, "K1 pop K2 D3 lost D4 pop pop pop K5 pop",
                 "K1 !D4 K2 D3 - K5", false},
        Sequence{"failedWriteOnEmptyQueue", 2, "K1 pop lost D2 K3 D4 pop pop", "K1 !D2 K3 D4", false},
        // A frame discarded while not connected: what was queued before it may still go.
        Sequence{"lostNewestKeepsEarlierFrames", 2, "K1 D2 lost pop pop D3 K4 pop", "K1 D2 !D3 K4", false},
        Sequence{"discardedDeltaCostsNoQueuedFrame", 2, "K1 D2 lost D3 pop pop", "!D3 K1 D2", true},
        // Start and stop.
        Sequence{"resetWaitsForKeyFrame", 2, "K1 D2 reset pop D3 K4 pop", "- !D3 K4", false},
        Sequence{"resetAloneWantsKeyFrame", 2, "K1 pop reset", "K1", true},
        Sequence{"clearingVideoIsALoss", 2, "K1 pop D2 clear D3 K4 pop", "K1 !D3 K4", false},
        Sequence{"clearingJpegIsNoLoss", 2, "K1 pop J2 clear D3 pop", "K1 D3", false},
        Sequence{"clearingNothingIsNoLoss", 2, "K1 pop clear D2 pop", "K1 D2", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Waiting is not asking: a device that lost frames keeps its picture until the next regular key
// frame, and only one with nothing to build on asks for a key frame to be forced.
TEST(KeyFrameGatedQueueTests, AsksForAKeyFrameOnlyWhileItsDeviceHasNothingToBuildOn) {
    struct Case {
        const char* script;
        bool waits, asks;
    };
    const Case cases[] = {
        {"", true, true},
        {"D1 D2", true, true},
        {"K1", false, false},
        {"K1 D2 D3", true, false},  // the full queue dropped K1
        {"K1 pop D2 lost", true, false},
        {"K1 pop lost D2 K3", false, false},
        {"K1 pop D2 clear", true, false},
        {"K1 pop missed", true, true},
        {"K1 pop missed D2 lost", true, true},
        {"K1 pop missed K2", false, false},
        {"J1 pop missed", true, true},
        {"K1 pop reset", true, true},
    };
    for (const Case& c : cases) {
        KeyFrameGatedQueue queue(2);
        run(queue, c.script);
        EXPECT_EQ(queue.wantsKeyFrame(), c.waits) << c.script;
        EXPECT_EQ(queue.asksForKeyFrame(), c.asks) << c.script;
    }
}

TEST(KeyFrameGatedQueueTests, CountsWaitingFrames) {
    KeyFrameGatedQueue queue(2);
    run(queue, "K1 D2 D3");
    EXPECT_EQ(queue.count(), 0) << "the full queue lost K1, so D2 and D3 cannot decode";
    run(queue, "K4 D5");
    EXPECT_EQ(queue.count(), 2);
    queue.clear();
    EXPECT_EQ(queue.count(), 0);
}

TEST(KeyFrameGatedQueueTests, CapacityBelowOneIsRefused) {
    EXPECT_THROW(KeyFrameGatedQueue(0), std::invalid_argument);
    EXPECT_THROW(KeyFrameGatedQueue(-2), std::invalid_argument);
}

// Checks what a decoder on the device would see: every delta must follow, unbroken, the frame
// before it. Frames are numbered 1, 2, 3...; a delta n decodes only right after frame n - 1.
class DecoderModel {
public:
    // Returns false for a frame the device could not decode.
    bool deliver(const Item& item) {
        bool decodable = KeyFrameGatedQueue::isKeyFrame(item) || (last_ != 0 && item.timestampNs == last_ + 1);
        if (item.timestampNs <= last_) decodable = false;
        last_ = item.timestampNs;
        return decodable;
    }

private:
    std::uint64_t last_ = 0;
};

// A producer pushes a stream (a key frame every 8 frames) and now and then loses a frame as a
// link does while not connected; a consumer pops and now and then fails a write. Whatever the
// interleaving, the frames that reach the device must all decode.
//
// The producer pushes `frames` frames as fast as it can, then goes on until the consumer has
// taken some key frames and deltas itself: on a busy machine the consumer may hardly run while
// the producer pushes its first hundred thousand (or run only when the queue, full, has just
// dropped a frame and waits for a key frame), and a run in which nothing reached the device
// would check nothing. Those further frames wait for the queue to be empty, so deltas get
// through whatever the scheduler does. The stream ends anyway after a minute, and the checks
// below then say so.
void stress(std::int64_t capacity, std::uint32_t seed) {
    KeyFrameGatedQueue queue(capacity);
    constexpr std::uint64_t frames = 100000;
    constexpr std::uint64_t enoughOfEach = 100;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::atomic<bool> producing{true};
    std::atomic<std::uint64_t> keyFrames{0}, deltas{0};
    std::uint64_t produced = 0;  // the producer's, read after the join

    std::thread producer([&] {
        std::mt19937 random(seed);
        for (std::uint64_t n = 1;; ++n) {
            if (n > frames && ((keyFrames.load() >= enoughOfEach && deltas.load() >= enoughOfEach) ||
                               std::chrono::steady_clock::now() > giveUpAt)) {
                break;
            }
            if (n > frames) {
                while (queue.count() > 0 && std::chrono::steady_clock::now() < giveUpAt) std::this_thread::yield();
            }
            produced = n;
            Item item;
            item.timestampNs = n;
            item.codecType = 2;
            item.isKeyFrame = n % 8 == 1;
            if (random() % 61 == 0) queue.markLost();
            else queue.push(std::move(item));
            if (random() % 4 == 0) std::this_thread::yield();
        }
        producing = false;
    });
    std::thread watcher([&] {
        while (producing) {
            (void)queue.wantsKeyFrame();
            std::this_thread::yield();
        }
    });

    std::mt19937 random(seed + 1);
    DecoderModel decoder;
    std::uint64_t delivered = 0, undecodable = 0;
    for (;;) {
        bool finished = !producing;
        auto item = queue.pop();
        if (!item) {
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        if (random() % 37 == 0) {
            queue.markLost();  // the write failed: this frame never reaches the device
            continue;
        }
        if (!decoder.deliver(*item)) ++undecodable;
        ++delivered;
        ++(KeyFrameGatedQueue::isKeyFrame(*item) ? keyFrames : deltas);
        if (random() % 3 == 0) std::this_thread::yield();
    }
    producer.join();
    watcher.join();

    EXPECT_EQ(undecodable, 0u);
    EXPECT_GE(keyFrames.load(), enoughOfEach);
    EXPECT_GE(deltas.load(), enoughOfEach) << "the stream kept flowing, not only key frames";
    EXPECT_LE(delivered, produced);
}

TEST(KeyFrameGatedQueueTests, ConcurrentProducerAndConsumerNeverDeliverABrokenDelta) {
    stress(2, 1);
    stress(2, 77);
    stress(1, 5);
    stress(4, 9);
}

}  // namespace
}  // namespace ulvano

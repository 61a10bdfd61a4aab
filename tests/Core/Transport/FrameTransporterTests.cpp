/*
 * A link without a real connection, built on the true key-frame queue, is used to test what
 * FrameTransporter gives its links: the short form of sendFrame, a weakly held delegate that may
 * be replaced at any time, and reports a receiver may leave unhandled. Tests drive the link with
 * start, sendFrame and nextFrame, or make it send its reports to one of two recording delegates. A
 * frame gets through only after start, and the first must be a key frame, because starting resets
 * the queue.
 */
#include "Core/Transport/Protocols/FrameTransporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"

namespace ulvano {
namespace {

// A link with no road: it keeps what it is handed and reports on request.
class FakeTransporter final : public FrameTransporter {
public:
    using FrameTransporter::sendFrame;

    explicit FakeTransporter(std::string deviceID) : deviceID_(std::move(deviceID)) {}

    const std::string& deviceID() const override { return deviceID_; }
    bool isConnected() const override { return connected_; }
    Task<void> start() override {
        // Stopping first empties the queue, so a restarted link waits for a key frame again.
        stop();
        connected_ = true;
        // The connected flag is set before the report, so a receiver that asks isConnected() from
        // inside the call gets true.
        if (auto receiver = delegate()) receiver->didChangeState(*this, DeviceConnectionState::streaming);
        co_return;
    }
    void stop() override {
        connected_ = false;
        frames_.reset();
    }
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                   std::uint8_t codecType, bool isKeyFrame) override {
        if (!connected_) {
            // A frame discarded here breaks the chain of deltas just as a dropped one does, so the
            // queue must be told; otherwise it would let through a delta whose predecessor never
            // left.
            frames_.markLost();
            return;
        }
        frames_.push({std::move(data), timestampNs, width, height, codecType, isKeyFrame});
    }
    // Wanting is broader than asking. After a key frame is popped and a delta lost,
    // wantsKeyFrame() is true and asksForKeyFrame() false; after markFramesMissed() both are true
    // until the next key frame.
    bool wantsKeyFrame() const override { return frames_.wantsKeyFrame(); }
    bool asksForKeyFrame() const override { return frames_.asksForKeyFrame(); }
    void markFramesMissed() override { frames_.markMissed(); }

    // Plays the part of the sending side; empty when nothing is queued.
    std::optional<KeyFrameGatedQueue::QueueItem> nextFrame() { return frames_.pop(); }

    // Makes every report a link can make, as a link does: through delegate(), once each.
    void reportEverything() {
        // Fetched once, so all five reports go to the same receiver even if another thread
        // replaces the delegate in between.
        auto receiver = delegate();
        if (!receiver) return;
        receiver->didChangeState(*this, DeviceConnectionState::offline);
        receiver->didReceiveTouchEvent(*this, TouchInputEvent{deviceID_, TouchEventType::up, 0.5, 0.5, 0, 0, 0, 1});
        receiver->didFailWithError(*this, Error::posix(104));
        receiver->didReceiveControlCommand(*this, 4, 10);
        receiver->didReceiveCapabilities(*this, makeBytes(std::vector<std::uint8_t>{'{', '}'}));
    }

private:
    std::string deviceID_;
    std::atomic<bool> connected_{false};
    // Room for two frames; a third push makes the queue drop its oldest.
    KeyFrameGatedQueue frames_{2};
};

// Implements only what every receiver must.
class RequiredOnlyDelegate : public FrameTransporterDelegate {
public:
    void didChangeState(FrameTransporter&, DeviceConnectionState state) override { states.push_back(state); }
    void didReceiveTouchEvent(FrameTransporter&, const TouchInputEvent& event) override { touches.push_back(event); }
    void didFailWithError(FrameTransporter&, const Error& error) override { errors.push_back(error); }

    std::vector<DeviceConnectionState> states;
    std::vector<TouchInputEvent> touches;
    std::vector<Error> errors;
};

// Adds the two optional reports to the three required ones, which it still records through its
// base.
class FullDelegate final : public RequiredOnlyDelegate {
public:
    void didReceiveControlCommand(FrameTransporter& transporter, std::uint8_t command, std::uint8_t param) override {
        from = transporter.deviceID();
        commands.push_back({command, param});
    }
    void didReceiveCapabilities(FrameTransporter&, Bytes capabilities) override {
        documents.emplace_back(capabilities->begin(), capabilities->end());
    }

    std::string from;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> commands;
    std::vector<std::string> documents;
};

TEST(FrameTransporterTests, JpegShorthandSendsCodecOneAsKeyFrame) {
    FakeTransporter link("adb_A");
    syncWait(link.start());
    // The short form is called through the base type, as code that knows only the interface would
    // call it.
    FrameTransporter& anyLink = link;
    auto picture = makeBytes(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});

    anyLink.sendFrame(picture, 77, 800, 600);
    auto frame = link.nextFrame();

    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data, picture);
    EXPECT_EQ(frame->timestampNs, 77u);
    EXPECT_EQ(frame->width, 800);
    EXPECT_EQ(frame->height, 600);
    EXPECT_EQ(frame->codecType, 1);
    // The queue treats codec 1 as a key frame whatever its flag says, so getting the frame back
    // proves nothing about the flag; it is checked by itself.
    EXPECT_TRUE(frame->isKeyFrame);
}

TEST(FrameTransporterTests, DelegateWithOnlyTheRequiredMethodsIsComplete) {
    FakeTransporter link("adb_A");
    auto receiver = std::make_shared<RequiredOnlyDelegate>();
    link.setDelegate(receiver);

    // All five reports are made, though this receiver overrides three; the other two must end
    // harmlessly in the base class.
    link.reportEverything();

    // Exactly one state is expected because the link was not started; start() would have reported
    // streaming first.
    ASSERT_EQ(receiver->states, std::vector{DeviceConnectionState::offline});
    ASSERT_EQ(receiver->touches.size(), 1u);
    EXPECT_EQ(receiver->touches[0].type, TouchEventType::up);
    ASSERT_EQ(receiver->errors.size(), 1u);
    EXPECT_EQ(receiver->errors[0].domain, "POSIX");
    EXPECT_EQ(receiver->errors[0].code, 104);
}

TEST(FrameTransporterTests, DelegateReceivesControlCommandsAndCapabilitiesWhenItWantsThem) {
    FakeTransporter link("aoa_S1");
    auto receiver = std::make_shared<FullDelegate>();
    link.setDelegate(receiver);

    link.reportEverything();

    EXPECT_EQ(receiver->from, "aoa_S1");
    EXPECT_EQ(receiver->commands, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{4, 10}}));
    // The two capability bytes arrive as one document, copied into a string by the receiver.
    EXPECT_EQ(receiver->documents, std::vector<std::string>{"{}"});
}

TEST(FrameTransporterTests, DelegateIsHeldWeakly) {
    FakeTransporter link("adb_A");
    auto receiver = std::make_shared<RequiredOnlyDelegate>();

    link.setDelegate(receiver);

    // Still 1 after setDelegate, so the link took no share in ownership. It is read before
    // delegate() is called, which may briefly hold one.
    EXPECT_EQ(receiver.use_count(), 1);
    EXPECT_EQ(link.delegate(), receiver);
}

TEST(FrameTransporterTests, LinkWhoseDelegateHasGoneKeepsRunningAndReportsNothing) {
    FakeTransporter link("adb_A");
    std::weak_ptr<RequiredOnlyDelegate> watch;
    {
        // The only owner is this local, so the receiver is destroyed at the closing brace while
        // the link still refers to it.
        auto receiver = std::make_shared<RequiredOnlyDelegate>();
        watch = receiver;
        link.setDelegate(receiver);
    }

    EXPECT_EQ(link.delegate(), nullptr);
    // Must come before sendFrame: on a link that is not connected the frame would be discarded and
    // nextFrame() would return nothing.
    syncWait(link.start());
    link.reportEverything();
    link.sendFrame(makeBytes(std::vector<std::uint8_t>{1}), 5, 16, 16, 2, true);

    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(link.isConnected());
    EXPECT_TRUE(link.nextFrame());
}

TEST(FrameTransporterTests, NoDelegateAtCreation) {
    FakeTransporter link("adb_A");
    EXPECT_EQ(link.delegate(), nullptr);
    EXPECT_EQ(link.deviceID(), "adb_A");
}

TEST(FrameTransporterTests, LinkWantsKeyFrameUntilOneIsSent) {
    FakeTransporter link("adb_A");
    syncWait(link.start());
    EXPECT_TRUE(link.wantsKeyFrame());

    // The gate looks at codec and flag, not at the bytes, so null data will do. This delta is
    // refused because no key frame came before it, hence the empty pop below.
    link.sendFrame(nullptr, 1, 16, 16, 2, false);
    EXPECT_TRUE(link.wantsKeyFrame());
    EXPECT_FALSE(link.nextFrame());

    // Queuing the key frame is enough to end the waiting; it need not be popped first.
    link.sendFrame(nullptr, 2, 16, 16, 2, true);
    EXPECT_FALSE(link.wantsKeyFrame());

    link.stop();
    // Takes the not-connected branch of sendFrame, which marks a loss instead of queuing.
    link.sendFrame(nullptr, 3, 16, 16, 2, false);
    EXPECT_TRUE(link.wantsKeyFrame()) << "a frame discarded while not connected is a loss";
}

// The receiver may be replaced or go away while the link reports from its own thread.
TEST(FrameTransporterTests, DelegateCanChangeWhileTheLinkReports) {
    FakeTransporter link("adb_A");
    std::atomic<bool> running{true};
    std::thread reporter([&] {
        while (running) link.reportEverything();
    });

    // Each round destroys its receiver at the end, so the reporter thread meets live, replaced,
    // cleared and expired delegates. Even rounds also clear the delegate explicitly while the
    // receiver still exists.
    for (int i = 0; i < 2000; ++i) {
        auto receiver = std::make_shared<FullDelegate>();
        link.setDelegate(receiver);
        if (i % 2 == 0) link.setDelegate({});
    }
    // Has to be cleared before the join, or the reporter would loop forever.
    running = false;
    reporter.join();

    // The last round, i = 1999, is odd and does not clear the delegate, so null here comes from
    // the receiver having expired. Checking after the join matters: until then the reporter could
    // still be keeping that receiver alive.
    EXPECT_EQ(link.delegate(), nullptr);
}

}  // namespace
}  // namespace ulvano

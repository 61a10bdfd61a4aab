/*
 * Runs a real transporter against a fake usbmuxd daemon and plays the device at the far end of the
 * tunnel. A start sends the Connect request and, once accepted, frames flow out to the peer while
 * touch packets flow back to a recording delegate. Stops caused by a lost tunnel are queued on a
 * main queue that the tests pump by hand, so a test decides when they run. That makes it possible
 * to cover failed starts, restarts, stale stops and release of a running link.
 */
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Core/Transport/Network/PacketFraming.h"
#include "Platform/Dispatch/MainQueue.h"
#include "USBMuxdFakeDaemon.h"

namespace ulvano {
namespace {

using namespace ulvano::testing;

// Keeps what the transporter reports so that the test thread can look at it later. Callbacks may
// come from another thread, so the mutex guards both vectors and the failure count is atomic.
class RecordingDelegate final : public FrameTransporterDelegate {
public:
    void didChangeState(FrameTransporter&, DeviceConnectionState state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
        // Also wakes waitForTouches, whose predicate then finds no new touch and goes back to
        // waiting.
        changed_.notify_all();
    }
    void didReceiveTouchEvent(FrameTransporter&, const TouchInputEvent& event) override {
        std::lock_guard lock(mutex_);
        touches_.push_back(event);
        changed_.notify_all();
    }
    void didFailWithError(FrameTransporter&, const Error&) override { ++failures_; }

    std::vector<DeviceConnectionState> states() const {
        // Returns a copy made under the lock, so the caller can examine it while callbacks go on
        // appending.
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<TouchInputEvent> touches() const {
        std::lock_guard lock(mutex_);
        return touches_;
    }
    bool waitForTouches(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns at once if enough touches are already there, and false if they have not come
        // within ten seconds.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return touches_.size() >= count; });
    }
    int failures() const { return failures_.load(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceConnectionState> states_;
    std::vector<TouchInputEvent> touches_;
    std::atomic<int> failures_{0};
};

// Builds a 21-byte touch body: the type byte, then x and y as big-endian floats (0x3F000000 is
// 0.5, 0x3F400000 is 0.75), then zeros.
ByteVector touchPayload(std::uint8_t type = 1) {
    // down at (0.5, 0.75)
    ByteVector payload{type, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x40, 0x00, 0x00};
    payload.resize(21, 0);
    return payload;
}
ByteVector nineByteHeader(std::uint8_t type, std::uint32_t length) {
    // The length goes out high byte first, so 21 becomes 0, 0, 0, 21.
    return {'M', 'Q', 'R', 'V', type, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}
ByteVector concat(std::initializer_list<ByteVector> parts) {
    ByteVector all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class USBMuxdTransporterTest : public ::testing::Test {
protected:
    USBMuxdTransporterTest() { transporter->setDelegate(delegate); }
    ~USBMuxdTransporterTest() override {
        // The pointer is null after the test that releases the transporter itself.
        if (transporter) transporter->stop();
    }

    // Starts the link against the fake daemon and returns the device's end of the tunnel.
    std::shared_ptr<Peer> startTunnel() {
        // The start has to finish before the daemon is asked for the tunnel it opened.
        syncWait(transporter->start());
        return daemon.waitForTunnel();
    }

    // Members are destroyed in reverse order, so the fixture lets go of the transporter before the
    // main queue and the daemon go away.
    FakeUSBMuxd daemon;
    ScopedManualMainQueue mainQueue;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<USBMuxdTransporter> transporter = std::make_shared<USBMuxdTransporter>("usbmux_5", 5, 8282);
};

// Gives the error of a failed start. A start that succeeds yields the domain "none" and code 0, so
// the caller's comparisons fail instead of an empty optional being read.
Error startError(USBMuxdTransporter& transporter) {
    return syncWait(failureOf(transporter.start())).value_or(Error("none", 0, "started"));
}

TEST_F(USBMuxdTransporterTest, WithoutADaemonStartFailsWithTheErrnoText) {
    // A second daemon is created and destroyed at once. The start after it is expected to find no
    // socket (errno 2), even though the fixture's own daemon is still alive.
    std::optional<FakeUSBMuxd> gone(std::in_place);
    gone.reset();
    const Error error = startError(*transporter);
    EXPECT_EQ(error.domain, "USBMuxd");
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.message, "无法连接到 usbmuxd (errno: 2, No such file or directory)。请检查 usbmuxd 守护进程是否在运行及其套接字的访问权限。");
    EXPECT_FALSE(transporter->isConnected());
}

TEST_F(USBMuxdTransporterTest, BadConnectRepliesFailStartWithTheirCodes) {
    // The codes tell how far the reply got: -4 when it ends inside the 16-byte header, -5 when the
    // length leaves no room for a body, -7 when the body is cut short, too large, unreadable or
    // lacks an integer Number of 0.
    const struct {
        const char* what;
        ByteVector reply;
        int code;
    } cases[] = {
        {"length field 16", usbmuxdHeader(16), -5},
        {"Number 3", usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 3))), -7},
        {"no Number", usbmuxdMessage(plistDict(stringEntry("MessageType", "Result"))), -7},
        {"Number as text", usbmuxdMessage(plistDict(stringEntry("Number", "0"))), -7},
        {"closed after 10 bytes", ByteVector(10, 0x11), -4},
        {"body cut short", ByteVector(usbmuxdHeader(400)), -7},
        {"4 GiB claimed", usbmuxdHeader(0xFFFFFFFF), -7},
        {"nested too deeply", usbmuxdMessage(plistDict(integerEntry("Number", 0) + nestedEntry(20000))), -7},
    };
    for (const auto& c : cases) {
        // The handler keeps its own copy of the reply. The same transporter is used for each case,
        // so a failed start must leave it fit to start again.
        daemon.setConnectHandler([reply = c.reply](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
            peer->send(reply);
            // Ending the stream lets the short replies be seen as cut off; otherwise the reader
            // would go on waiting for the rest.
            peer->finishSending();
        });
        const Error error = startError(*transporter);
        EXPECT_EQ(error.domain, "USBMuxd") << c.what;
        EXPECT_EQ(error.code, c.code) << c.what << ": " << error.message;
        EXPECT_FALSE(transporter->isConnected()) << c.what;
    }
    daemon.setConnectHandler([](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
        // The connection stays open here, so a complete refusal must be enough to fail the start.
        peer->send(usbmuxdMessage(plistDict(integerEntry("Number", 3))));
    });
    EXPECT_EQ(startError(*transporter).message, "usbmuxd Connect rejected. Please ensure Ulvano is open on iOS.");
}

TEST_F(USBMuxdTransporterTest, SuccessfulStartReportsOnlineThenStreamingAndConnectsToTheSwappedPort) {
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(transporter->isConnected());
    EXPECT_EQ(delegate->states(),
              (std::vector<DeviceConnectionState>{DeviceConnectionState::online, DeviceConnectionState::streaming}));
    const auto connect = daemon.connects().at(0);
    EXPECT_EQ(connect.deviceID, 5);
    // This is 8282 with its two bytes swapped.
    EXPECT_EQ(connect.portNumber, 23072);
    EXPECT_EQ(connect.progName, "Ulvano");
    EXPECT_EQ(connect.clientVersion, "Ulvano");
}

TEST_F(USBMuxdTransporterTest, FramesArriveAsFramePacketsInOrderIncludingFourMegabytesToASlowReader) {
    transporter->sendFrame(makeBytes(ByteVector{1, 2, 3}), 1, 640, 480, 2, true);  // not connected: dropped
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    ByteVector big(4 * 1024 * 1024);
    // The pattern repeats every 253 bytes, which does not divide 4096 or other powers of two, so a
    // block that is lost, repeated or shifted shows up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 253);
    transporter->sendFrame(makeBytes(big), 7, 1920, 1080, 2, true);
    // The reader takes the big packet in small bites; the next packet must follow in step.
    ByteVector received;
    // A frame packet has 27 bytes in front of its data, so the two-byte frame below makes 29.
    const std::size_t bigPacket = 27 + big.size();
    while (received.size() < bigPacket) {
        const auto chunk = peer->read(std::min<std::size_t>(4096, bigPacket - received.size()));
        ASSERT_TRUE(chunk);
        received.insert(received.end(), chunk->begin(), chunk->end());
        // True once, after the first 4096-byte read. The second frame is therefore sent while most
        // of the big packet is still unread, and must not be mixed into it.
        if (received.size() == 4096) transporter->sendFrame(makeBytes(ByteVector{9, 9}), 8, 1920, 1080, 2, false);
    }
    EXPECT_EQ(received, *PacketFraming::makeFramePacket(big, 7, 1920, 1080, 2, true));
    const auto next = peer->read(29);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *PacketFraming::makeFramePacket(ByteVector{9, 9}, 8, 1920, 1080, 2, false));
}

TEST_F(USBMuxdTransporterTest, DevicePacketsInBothHeaderFormsBecomeTouches) {
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    // In this form the four length bytes are zero and the length follows in two more: 0x0015 is
    // 21.
    const ByteVector elevenByte = {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0x00, 0x15};
    const ByteVector stream = concat({
        nineByteHeader(2, 21), touchPayload(),                // 9-byte form
        elevenByte, touchPayload(3),                           // 11-byte form
        ByteVector{'X', 'Q', 'R', 'V', 2, 0, 0, 0, 21},         // bad magic: these 9 bytes go
        nineByteHeader(3, 4), ByteVector{1, 2, 3, 4},           // heartbeat: read and dropped
        nineByteHeader(2, 21), touchPayload(9),                // unparsable touch: dropped
        nineByteHeader(2, 0x100000),                           // too long: dropped unread, so the
        nineByteHeader(2, 21), touchPayload(4),                // next packet is read as headers
    });
    // Split everywhere, one byte at a time for the first packet.
    for (std::size_t i = 0; i < 30; ++i) ASSERT_TRUE(peer->send(ByteVector{stream[i]}));
    ASSERT_TRUE(peer->send(ByteVector(stream.begin() + 30, stream.end())));
    // The third good touch is sent after all the bad packets, so its arrival shows that the reader
    // got past them and found the next header again.
    ASSERT_TRUE(delegate->waitForTouches(3));
    const auto touches = delegate->touches();
    ASSERT_EQ(touches.size(), 3u);
    EXPECT_EQ(touches[0].type, TouchEventType::down);
    EXPECT_EQ(touches[0].deviceID, "usbmux_5");
    EXPECT_DOUBLE_EQ(touches[0].normX, 0.5);
    EXPECT_DOUBLE_EQ(touches[0].normY, 0.75);
    EXPECT_EQ(touches[1].type, TouchEventType::up);
    EXPECT_EQ(touches[2].type, TouchEventType::scroll);
    EXPECT_TRUE(transporter->isConnected());
}

TEST_F(USBMuxdTransporterTest, DeviceClosingStopsTheLinkThroughTheMainQueue) {
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send(nineByteHeader(2, 21)));
    peer->shutdown();  // the payload never comes
    // Pumping the queue is what runs the stop; waiting without it would leave the link connected.
    ASSERT_TRUE(mainQueue->runUntil([&] { return !transporter->isConnected(); }, std::chrono::seconds(10)));
    EXPECT_EQ(delegate->states().back(), DeviceConnectionState::online);
    transporter->stop();  // a second stop only reports online again
    EXPECT_EQ(delegate->states().back(), DeviceConnectionState::online);
    // A device that closes its end is reported as a state change, not as an error.
    EXPECT_EQ(delegate->failures(), 0);
}

TEST_F(USBMuxdTransporterTest, AStopQueuedByAnOldTunnelLeavesTheNewOneRunning) {
    auto first = startTunnel();
    ASSERT_TRUE(first);
    first->shutdown();
    // The old receive thread asks the main queue for a stop; it is not run yet.
    for (int i = 0; i < 10000 && mainQueue->pendingCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(mainQueue->pendingCount(), 1u);
    // Starts again while the stop for the first tunnel is still waiting in the queue.
    auto second = startTunnel();
    ASSERT_TRUE(second);
    mainQueue->runUntilIdle();  // the stale stop runs now
    EXPECT_TRUE(transporter->isConnected());
    transporter->sendFrame(makeBytes(ByteVector{4, 5, 6}), 3, 2, 2, 1, true);
    // 27 bytes plus three of data. Reading them from the second peer proves the new tunnel still
    // carries frames, beyond what isConnected() reports.
    const auto packet = second->read(30);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, *PacketFraming::makeFramePacket(ByteVector{4, 5, 6}, 3, 2, 2, 1, true));
}

TEST_F(USBMuxdTransporterTest, AFailedWriteStopsTheLinkAndStartWorksAgain) {
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    peer->shutdown();  // the device's end closes
    // Frames keep coming until a write fails and the link stops itself (or the receive
    // thread's stop, drained here, gets there first).
    ASSERT_TRUE(mainQueue->runUntil(
        [&] {
            // Sent again on each check, since a write may still succeed for a while after the peer
            // has closed.
            transporter->sendFrame(makeBytes(ByteVector(1000, 1)), 1, 2, 2, 1, true);
            return !transporter->isConnected();
        },
        std::chrono::seconds(10)));
    auto again = startTunnel();
    ASSERT_TRUE(again);
    EXPECT_TRUE(transporter->isConnected());
    transporter->sendFrame(makeBytes(ByteVector{7}), 1, 2, 2, 1, true);
    ASSERT_TRUE(again->read(28));
}

TEST_F(USBMuxdTransporterTest, ReleasingARunningLinkEndsItsThreads) {
    auto peer = startTunnel();
    ASSERT_TRUE(peer);
    // Drops the fixture's reference without calling stop() first, so the teardown itself has to
    // close the tunnel.
    transporter.reset();  // joins the receive thread and the send queue
    EXPECT_TRUE(peer->waitForClose());
    // Jobs queued before the release run now, when the transporter is gone, and must cope with
    // that.
    mainQueue->runUntilIdle();  // nothing left behind refers to it
}

}  // namespace
}  // namespace ulvano

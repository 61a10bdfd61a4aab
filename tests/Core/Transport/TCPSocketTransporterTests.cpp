#include "Core/Transport/Network/TCPSocketTransporter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Transport/TcpTestSupport.h"
#include "Core/Transport/WorkerPoolTestSupport.h"
#include "Platform/Log/Log.h"

using namespace std::chrono_literals;

namespace ulvano {
namespace {

using testing::RecordingDelegate;
using testing::TcpLoopbackPeer;
using Kind = RecordingDelegate::Event::Kind;

struct Link {
    std::shared_ptr<TCPSocketTransporter> transporter;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    explicit Link(std::uint16_t port, TCPSocketTransporter::Options options = {}, std::string host = "127.0.0.1")
        : transporter(TCPSocketTransporter::create("local_tcp_fallback", std::move(host), port, options)) {
        transporter->setDelegate(delegate);
    }
    ~Link() { transporter->stop(); }

    // What start() threw; nothing when it succeeded.
    std::optional<Error> start() { return testing::failureOf(transporter->start()); }
};

// A payload whose every byte tells which frame it belongs to, so a torn or mixed packet shows.
Bytes payloadFor(std::uint64_t timestamp, std::size_t size) {
    return makeBytes(std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(timestamp * 7 + 1)));
}

void expectIntact(const TcpLoopbackPeer::FramePacket& packet) {
    for (auto byte : packet.payload)
        if (byte != static_cast<std::uint8_t>(packet.timestamp * 7 + 1)) {
            ADD_FAILURE() << "payload of frame " << packet.timestamp << " is mixed up";
            return;
        }
}

TEST(TCPSocketTransporter, StartReturnsOnceConnectedAndFramesArriveByteForByte) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    EXPECT_EQ(link.start(), std::nullopt);
    EXPECT_TRUE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(), std::vector{DeviceConnectionState::streaming});
    auto socket = peer.accept();

    std::vector<std::uint8_t> picture(100);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
    link.transporter->sendFrame(makeBytes(picture), 1, 1920, 1080, 2, true);
    link.transporter->sendFrame(makeBytes(std::vector<std::uint8_t>{9, 8, 7}), 2, 1920, 1080, 2, false);

    std::vector<std::uint8_t> bytes(127);
    asio::read(socket, asio::buffer(bytes));
    const std::vector<std::uint8_t> header{'M', 'Q', 'R', 'V', 1, 2, 1, 0, 0, 0, 0x74, 0, 0, 0, 0,
                                           0,   0,   0,   1,   0, 0, 7, 0x80, 0, 0, 4, 0x38};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 27), header);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 27, bytes.end()), picture);
    const auto delta = TcpLoopbackPeer::readFramePacket(socket);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->keyFrame, 0);
    EXPECT_EQ(delta->length, 19u);
    EXPECT_EQ(delta->payload, (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_TRUE(link.delegate->errors().empty());
}

TEST(TCPSocketTransporter, DeltaFramesWaitForAKeyFrameAndUnwritableFramesAreSkipped) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    link.transporter->sendFrame(payloadFor(1, 10), 1, 640, 480, 2, true);  // not connected: discarded
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    EXPECT_TRUE(link.transporter->wantsKeyFrame());
    link.transporter->sendFrame(payloadFor(2, 10), 2, 640, 480, 2, false);  // no key frame yet
    link.transporter->sendFrame(payloadFor(3, 10), 3, -1, 480, 1, true);    // no field can carry -1
    link.transporter->sendFrame(payloadFor(4, 10), 4, 640, 480, 2, true);
    link.transporter->sendFrame(payloadFor(5, 10), 5, 640, 480, 2, false);
    EXPECT_FALSE(link.transporter->wantsKeyFrame());
    for (std::uint64_t expected : {4, 5}) {
        const auto packet = TcpLoopbackPeer::readFramePacket(socket);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->timestamp, expected);
        expectIntact(*packet);
    }
}

// A peer that reads nothing, as a phone on a link far slower than the stream: frames are lost,
// and the link waits for the next key frame without asking for one to be forced on every device.
// Only a device left with nothing to build on asks.
TEST(TCPSocketTransporter, ALinkThatLostFramesWaitsForAKeyFrameWithoutAskingForOne) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    EXPECT_TRUE(link.transporter->asksForKeyFrame()) << "a fresh connection has given its device nothing";
    link.transporter->sendFrame(payloadFor(1, 20000), 1, 640, 480, 2, true);
    EXPECT_FALSE(link.transporter->asksForKeyFrame());
    for (std::uint64_t t = 2; !link.transporter->wantsKeyFrame() && t < 100000; ++t)
        link.transporter->sendFrame(payloadFor(t, 20000), t, 640, 480, 2, false);
    ASSERT_TRUE(link.transporter->wantsKeyFrame());
    EXPECT_FALSE(link.transporter->asksForKeyFrame());
    link.transporter->markFramesMissed();
    EXPECT_TRUE(link.transporter->asksForKeyFrame());
    link.transporter->sendFrame(payloadFor(100000, 20000), 100000, 640, 480, 2, true);
    EXPECT_FALSE(link.transporter->asksForKeyFrame());
}

TEST(TCPSocketTransporter, ASlowPeerGetsWholePacketsInOrderEndingWithTheNewest) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    constexpr std::uint64_t frames = 300;
    std::thread producer([&] {
        for (std::uint64_t t = 1; t <= frames; ++t) link.transporter->sendFrame(payloadFor(t, 20000), t, 320, 240);
    });
    std::uint64_t last = 0, received = 0;
    while (last != frames) {
        const auto packet = TcpLoopbackPeer::readFramePacket(socket);
        ASSERT_TRUE(packet);
        EXPECT_GT(packet->timestamp, last);
        expectIntact(*packet);
        last = packet->timestamp;
        ++received;
        std::this_thread::sleep_for(1ms);
    }
    producer.join();
    EXPECT_LE(received, frames);
    EXPECT_TRUE(link.delegate->errors().empty());
}

TEST(TCPSocketTransporter, APeerThatNeverReadsNeitherBlocksTheSenderNorTearsAPacket) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    // Far more than the socket buffers hold.
    // A first small frame that surely arrives whole before the link is stopped (the link writes on
    // its own queue), then far more than the socket buffers hold.
    link.transporter->sendFrame(payloadFor(1, 16 * 1024), 1, 320, 240);
    for (int i = 0; i < 5000 && socket.available() < 27 + 16 * 1024; ++i) std::this_thread::sleep_for(1ms);
    for (std::uint64_t t = 2; t <= 200; ++t) link.transporter->sendFrame(payloadFor(t, 256 * 1024), t, 320, 240);
    link.transporter->stop();
    EXPECT_FALSE(link.transporter->isConnected());
    ASSERT_TRUE(link.delegate->waitForStates(2));
    EXPECT_EQ(link.delegate->states(),
              (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::offline}));
    // The write cut short by stop() is no failure.
    EXPECT_TRUE(link.delegate->errors().empty());
    std::uint64_t last = 0;
    while (const auto packet = TcpLoopbackPeer::readFramePacket(socket)) {
        EXPECT_GT(packet->timestamp, last);
        expectIntact(*packet);
        last = packet->timestamp;
    }
    EXPECT_GT(last, 0u);
}

TEST(TCPSocketTransporter, ALinkFullOfUnreadBytesIsBackedUpUntilThePeerReads) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    EXPECT_FALSE(link.transporter->isBackedUp());  // not connected
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    EXPECT_FALSE(link.transporter->isBackedUp());
    // Far more than the peer's window: the rest stays unsent on our side.
    std::uint64_t sent = 0;
    for (int i = 0; i < 2000 && !link.transporter->isBackedUp(); ++i) {
        ++sent;
        link.transporter->sendFrame(payloadFor(sent, 64 * 1024), sent, 320, 240);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(link.transporter->isBackedUp());
    // Once the peer reads, the link drains and takes frames again; the newest arrives whole.
    const std::uint64_t newest = sent + 1;
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (last != newest) {
            const auto packet = TcpLoopbackPeer::readFramePacket(socket);
            if (!packet) return;
            EXPECT_GT(packet->timestamp, last);
            expectIntact(*packet);
            last = packet->timestamp;
        }
    });
    for (int i = 0; i < 10000 && link.transporter->isBackedUp(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(link.transporter->isBackedUp());
    if (link.transporter->isBackedUp()) link.transporter->stop();  // ends the reader
    link.transporter->sendFrame(payloadFor(newest, 1000), newest, 320, 240);
    reader.join();
    EXPECT_TRUE(link.delegate->errors().empty());
}

TEST(TCPSocketTransporter, DevicePacketsAreReadAsTheirHeadersSay) {
    using P = TcpLoopbackPeer;
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    auto touch20 = P::touchPayload(1, 0.5f, 0.75f);
    touch20.pop_back();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<TouchEventType> touches;
        bool byteByByte = false;
    };
    const Case cases[] = {
        {"a touch", P::touchPacket(1, 0.5f, 0.75f), {TouchEventType::down}},
        {"another type is read and dropped", P::devicePacket(1, std::vector<std::uint8_t>(10, 2)), {}},
        {"the largest payload of another type", P::devicePacket(3, std::vector<std::uint8_t>(0xFFFFF, 2)), {}},
        {"a header without the magic", P::deviceHeader(2, 21, "MQRX"), {}},
        {"length 0", P::deviceHeader(2, 0), {}},
        {"length 1048576", P::deviceHeader(2, 0x100000), {}},
        {"a touch of 20 bytes", P::devicePacket(2, touch20), {}},
        {"an unknown touch type", P::touchPacket(9, 0.5f, 0.5f), {}},
        {"two in one write", join({P::touchPacket(1, 0.5f, 0.75f), P::touchPacket(2, 0.5f, 0.75f)}),
         {TouchEventType::down, TouchEventType::moved}},
        {"one byte at a time", P::touchPacket(3, 0.5f, 0.75f), {TouchEventType::up}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpLoopbackPeer peer;
        Link link(peer.port());
        ASSERT_EQ(link.start(), std::nullopt);
        auto socket = peer.accept();
        socket.set_option(asio::ip::tcp::no_delay(true));
        Log::Capture log;
        if (c.byteByByte) {
            for (auto byte : c.bytes) {
                P::write(socket, {byte});
                std::this_thread::sleep_for(1ms);
            }
        } else {
            P::write(socket, c.bytes);
        }
        // A scroll after each case shows the reader is still in step.
        P::write(socket, P::touchPacket(4, 0.25f, 0.125f));
        ASSERT_TRUE(link.delegate->waitFor([](const auto& events) {
            return !events.empty() && events.back().kind == Kind::touch &&
                   events.back().touch.type == TouchEventType::scroll;
        }));
        auto touches = link.delegate->touches();
        touches.pop_back();
        std::vector<TouchEventType> types;
        for (const auto& touch : touches) {
            types.push_back(touch.type);
            EXPECT_EQ(touch.deviceID, "local_tcp_fallback");
            EXPECT_EQ(touch.normX, 0.5);
            EXPECT_EQ(touch.normY, 0.75);
        }
        EXPECT_EQ(types, c.touches);
        // A touch's one log line is the injection's.
        EXPECT_FALSE(log.contains("touch event"));
        EXPECT_TRUE(link.delegate->errors().empty());
    }
}

TEST(TCPSocketTransporter, ARefusedConnectionFailsStart) {
    Link link(TcpLoopbackPeer::unusedPort());
    EXPECT_EQ(link.start(), Error("POSIX", ECONNREFUSED, "Connection refused"));
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(), std::vector{DeviceConnectionState::offline});
    EXPECT_EQ(link.delegate->errors(), std::vector{Error::posix(ECONNREFUSED)});
    link.transporter->sendFrame(payloadFor(1, 10), 1, 1, 1);  // discarded, no report
    EXPECT_EQ(link.delegate->events().size(), 2u);
}

TEST(TCPSocketTransporter, APeerThatAcceptsAndClosesAtOnceCountsAsRefused) {
    TcpLoopbackPeer peer;
    std::thread device([&] { peer.accept().close(); });
    Link link(peer.port(), {.refusalWindow = 500ms});
    EXPECT_EQ(link.start(), Error("POSIX", ECONNREFUSED, "Connection refused"));
    device.join();
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(), std::vector{DeviceConnectionState::offline});
    EXPECT_EQ(link.delegate->errors(), std::vector{Error::posix(ECONNREFUSED)});
}

TEST(TCPSocketTransporter, APeerThatStaysThroughTheRefusalWindowIsReady) {
    TcpLoopbackPeer peer;
    Link link(peer.port(), {.refusalWindow = 500ms});
    EXPECT_EQ(link.start(), std::nullopt);
    EXPECT_TRUE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(), std::vector{DeviceConnectionState::streaming});
}

TEST(TCPSocketTransporter, APeerThatClosesLaterIsReportedOfflineWithAnError) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    ASSERT_EQ(link.start(), std::nullopt);
    peer.accept().close();
    ASSERT_TRUE(link.delegate->waitFor([](const auto& events) { return events.size() >= 3; }));
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(),
              (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::offline}));
    EXPECT_EQ(link.delegate->errors(), std::vector{TCPSocketTransporter::peerClosedError()});
    link.transporter->sendFrame(payloadFor(1, 10), 1, 1, 1);  // discarded
}

// Keeps the listener's queue full, so a further connection attempt gets no answer.
struct UnansweringPeer {
    TcpLoopbackPeer peer{0};
    std::vector<int> fillers;
    UnansweringPeer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            (void)::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    ~UnansweringPeer() {
        for (int fd : fillers) ::close(fd);
    }
};

TEST(TCPSocketTransporter, StartFailsWhenTheConnectionIsNotReadyInTime) {
    UnansweringPeer device;
    Link link(device.peer.port(), {.startTimeLimit = 300ms});
    EXPECT_EQ(link.start(), Error("POSIX", ETIMEDOUT, "Connection timed out"));
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_EQ(link.delegate->states(), std::vector{DeviceConnectionState::offline});
    EXPECT_EQ(link.delegate->errors(), std::vector{Error::posix(ETIMEDOUT)});
}

TEST(TCPSocketTransporter, StopDuringStartEndsStartWithoutAnError) {
    UnansweringPeer device;
    Link link(device.peer.port());
    std::optional<Error> outcome;
    std::thread starter([&] { outcome = link.start(); });
    // Until the attempt is under way there is nothing to cancel yet; stop() cancels either way.
    std::this_thread::sleep_for(50ms);
    link.transporter->stop();
    starter.join();
    EXPECT_EQ(outcome, Error::posix(ECANCELED));
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_TRUE(link.delegate->errors().empty());
}

TEST(TCPSocketTransporter, StopWhileStreamingDropsFramesAndReportsOfflineOnce) {
    TcpLoopbackPeer peer;
    Link link(peer.port());
    ASSERT_EQ(link.start(), std::nullopt);
    auto socket = peer.accept();
    link.transporter->stop();
    EXPECT_FALSE(link.transporter->isConnected());
    link.transporter->stop();  // a second stop has nothing left to report
    ASSERT_TRUE(link.delegate->waitForStates(2));
    std::error_code end;
    std::uint8_t byte;
    asio::read(socket, asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, asio::error::eof);
    EXPECT_EQ(link.delegate->states(),
              (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::offline}));
    EXPECT_TRUE(link.delegate->errors().empty());
}

TEST(TCPSocketTransporter, ConnectsToAHostName) {
    TcpLoopbackPeer peer;
    Link link(peer.port(), {}, "localhost");
    EXPECT_EQ(link.start(), std::nullopt);
    EXPECT_TRUE(link.transporter->isConnected());
}

// A host name is looked up on a shared worker. A link gone before its lookup ends must leave
// nothing of its connection to that worker: the connection's socket and timers belong to the
// link's queue, which is gone with the link.
TEST(TCPSocketTransporter, ALinkGoneBeforeItsHostNameLookupEndsLeavesTheWorkerNothingOfIt) {
    TcpLoopbackPeer peer;
    // Every worker waits in a job of ours, so the lookup waits behind them.
    auto busy = std::make_shared<std::latch>(testing::sharedWorkerPoolThreads);
    auto release = std::make_shared<std::latch>(1);
    for (int i = 0; i < testing::sharedWorkerPoolThreads; ++i)
        WorkerPool::shared().post([busy, release] {
            busy->count_down();
            release->wait();
        });
    busy->wait();
    std::weak_ptr<TCPSocketTransporter> weak;
    std::optional<Error> outcome;
    std::thread starter;
    {
        TCPSocketTransporter::Options options;
        options.startTimeLimit = 1ms;
        auto transporter = TCPSocketTransporter::create("id", "localhost", peer.port(), options);
        auto delegate = std::make_shared<RecordingDelegate>();
        transporter->setDelegate(delegate);
        weak = transporter;
        starter = std::thread([&outcome, task = transporter->start()]() mutable {
            outcome = testing::failureOf(std::move(task));
        });
        // The attempt times out while its lookup still waits for a worker.
        EXPECT_TRUE(delegate->waitForStates(1));
    }
    // Now only start() holds the link: its answer, given on a worker next to the lookup, lets
    // the link go while the lookup may still run.
    release->count_down();
    starter.join();
    EXPECT_EQ(outcome, Error::posix(ETIMEDOUT));
    testing::drainWorkerPool();
    // A completion under way on the link's queue may hold it a moment longer.
    for (int i = 0; i < 5000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
}

TEST(TCPSocketTransporter, RestartsKeepEveryReportWithItsOwnConnection) {
    TcpLoopbackPeer peer;
    std::mutex mutex;
    std::vector<asio::ip::tcp::socket> accepted;
    std::atomic<bool> accepting{true};
    std::thread device([&] {
        while (accepting) {
            std::error_code error;
            auto socket = peer.accept();
            std::lock_guard lock(mutex);
            accepted.push_back(std::move(socket));
        }
    });
    Link link(peer.port());
    std::atomic<bool> sending{true};
    std::thread pipeline([&] {
        for (std::uint64_t t = 1; sending; ++t) link.transporter->sendFrame(payloadFor(t, 1000), t, 64, 64);
    });
    constexpr int restarts = 25;
    for (int i = 0; i < restarts; ++i) {
        ASSERT_EQ(link.start(), std::nullopt);
        if (i % 2) link.transporter->stop();
    }
    ASSERT_EQ(link.start(), std::nullopt);
    sending = false;
    pipeline.join();
    // Old connections were closed in their turn; the last one accepted is the live one.
    for (;;) {
        std::lock_guard lock(mutex);
        if (accepted.size() == restarts + 1u) break;
    }
    {
        std::lock_guard lock(mutex);
        TcpLoopbackPeer::write(accepted.back(), TcpLoopbackPeer::touchPacket(5, 0.5f, 0.5f));
    }
    ASSERT_TRUE(link.delegate->waitForTouches(1));
    const auto events = link.delegate->events();
    ASSERT_GE(events.size(), 2u);
    // Nothing of an earlier connection came between the last start and the touch.
    EXPECT_EQ(events[events.size() - 2].kind, Kind::state);
    EXPECT_EQ(events[events.size() - 2].state, DeviceConnectionState::streaming);
    EXPECT_TRUE(link.transporter->isConnected());
    EXPECT_TRUE(link.delegate->errors().empty());

    link.transporter->sendFrame(payloadFor(1000000, 10), 1000000, 64, 64);
    {
        std::lock_guard lock(mutex);
        for (;;) {
            const auto packet = TcpLoopbackPeer::readFramePacket(accepted.back());
            ASSERT_TRUE(packet);
            expectIntact(*packet);
            if (packet->timestamp == 1000000) break;
        }
    }
    accepting = false;
    asio::ip::tcp::socket poke(peer.io());
    poke.connect({asio::ip::make_address("127.0.0.1"), peer.port()});
    device.join();
}

TEST(TCPSocketTransporter, ALinkLetGoWithoutStopClosesItsSocket) {
    TcpLoopbackPeer peer;
    std::weak_ptr<TCPSocketTransporter> weak;
    {
        auto transporter = TCPSocketTransporter::create("id", "127.0.0.1", peer.port());
        weak = transporter;
        syncWait(transporter->start());
    }
    // A completion under way on the link's queue may hold it a moment longer.
    for (int i = 0; i < 5000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
    auto socket = peer.accept();
    std::error_code end;
    std::uint8_t byte;
    asio::read(socket, asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, asio::error::eof);
}

// Holds the only reference to its link and lets go of it when the link goes offline, so the
// link ends inside a completion on its own queue.
class LettingGoDelegate final : public FrameTransporterDelegate {
public:
    std::shared_ptr<FrameTransporter> held;
    void didChangeState(FrameTransporter&, DeviceConnectionState state) override {
        if (state == DeviceConnectionState::offline) held.reset();
    }
    void didReceiveTouchEvent(FrameTransporter&, const TouchInputEvent&) override {}
    void didFailWithError(FrameTransporter&, const Error&) override {}
};

TEST(TCPSocketTransporter, ALinkReleasedOnItsOwnQueueShutsDownCleanly) {
    TcpLoopbackPeer peer;
    auto delegate = std::make_shared<LettingGoDelegate>();
    std::weak_ptr<FrameTransporter> weak;
    {
        auto transporter = TCPSocketTransporter::create("id", "127.0.0.1", peer.port());
        transporter->setDelegate(delegate);
        syncWait(transporter->start());
        delegate->held = transporter;
        weak = transporter;
    }
    peer.accept().close();
    while (!weak.expired()) std::this_thread::sleep_for(1ms);
}

// Many links started and stopped while a peer accepts and hangs up at once, frames racing
// both: every link, its queue and its jobs are gone once the workers are idle (under
// AddressSanitizer the leak check at exit looks at what is left).
TEST(TCPSocketTransporter, StartStopCyclesRacingAHangingUpPeerLeaveNothingBehind) {
    TcpLoopbackPeer peer;
    std::atomic<bool> accepting{true};
    std::thread device([&] {
        while (accepting) {
            auto socket = peer.accept();
            std::error_code ignored;
            socket.shutdown(asio::socket_base::shutdown_both, ignored);
        }
    });
    std::mutex gone;
    std::vector<std::weak_ptr<TCPSocketTransporter>> links;
    std::vector<std::thread> cyclers;
    for (int t = 0; t < 4; ++t)
        cyclers.emplace_back([&peer, &gone, &links, t] {
            for (int round = 0; round < 150; ++round) {
                auto transporter = TCPSocketTransporter::create("id", "127.0.0.1", peer.port());
                {
                    std::lock_guard lock(gone);
                    links.push_back(transporter);
                }
                auto delegate = std::make_shared<RecordingDelegate>();
                transporter->setDelegate(delegate);
                std::atomic<bool> sending{true};
                std::thread pipeline([&] {
                    for (std::uint64_t f = 1; sending; ++f) transporter->sendFrame(payloadFor(f, 64), f, 8, 8);
                });
                (void)testing::failureOf(transporter->start());
                if ((round + t) % 3 == 0) (void)testing::failureOf(transporter->start());
                if ((round + t) % 2 == 0) transporter->stop();
                sending = false;
                pipeline.join();
            }
        });
    for (auto& cycler : cyclers) cycler.join();
    accepting = false;
    asio::ip::tcp::socket poke(peer.io());
    poke.connect({asio::ip::make_address("127.0.0.1"), peer.port()});
    device.join();
    testing::drainWorkerPool();
    // A completion under way on a link's queue may hold it a moment longer.
    for (const auto& link : links) {
        for (int i = 0; i < 5000 && !link.expired(); ++i) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(link.expired());
    }
}

}  // namespace
}  // namespace ulvano

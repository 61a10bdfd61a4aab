#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Codec/CodecTestSupport.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Core/Transport/TcpTestSupport.h"
#include "Features/StreamControl/StreamControlRig.h"
#include "Platform/Video/VideoDecoder.h"

// Real parts from the pipeline to the wire: a stream control view model whose pipeline encodes
// pictures a feeder thread hands it, and whose hub sends them over TCP links to phones on the
// loopback interface that record every packet's codec and key-frame flag.

namespace ulvano {
namespace {

using testing::deviceEntry;
using testing::StreamControlRig;
using testing::TcpLoopbackPeer;
using State = DeviceConnectionState;
using Platform = DevicePlatform;

constexpr std::uint8_t jpegByte = wireType(VideoCodecFormat::jpeg);

// A phone's application on the loopback interface: takes one connection and records each frame
// packet until the link closes.
class RecordingPhone {
public:
    struct Packet {
        std::uint8_t codec = 0;
        bool key = false;
        std::vector<std::uint8_t> payload;
    };

    RecordingPhone() {
        thread_ = std::thread([this] {
            asio::ip::tcp::socket socket = peer_.accept();
            socket_.store(socket.native_handle());
            while (auto packet = TcpLoopbackPeer::readFramePacket(socket)) {
                std::lock_guard lock(mutex_);
                packets_.push_back({packet->codec, packet->keyFrame != 0, std::move(packet->payload)});
            }
        });
    }
    ~RecordingPhone() {
        // Ends a read or an accept still waiting, as an unplugged phone would.
        if (const int fd = socket_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        else ::shutdown(peer_.listenerHandle(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return peer_.port(); }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    // Packets from `from` on of `codec`.
    std::size_t countSince(std::size_t from, std::uint8_t codec) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (std::size_t i = from; i < packets_.size(); ++i) n += packets_[i].codec == codec;
        return n;
    }
    std::vector<Packet> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }

private:
    TcpLoopbackPeer peer_;
    std::atomic<int> socket_{-1};
    mutable std::mutex mutex_;
    std::vector<Packet> packets_;
    std::thread thread_;
};

// Hands the screen producer a moving picture after another until it goes.
class PictureFeeder {
public:
    PictureFeeder(std::shared_ptr<testing::FakeProducer> producer, int width, int height) {
        for (int i = 0; i < 16; ++i) pictures_.push_back(testing::movingPicture(width, height, i));
        thread_ = std::thread([this, producer = std::move(producer)] {
            for (std::uint64_t n = 0; !stop_.load(); ++n) {
                producer->deliver(pictures_[n % pictures_.size()], n + 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
    }
    ~PictureFeeder() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::vector<VideoFrame> pictures_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::optional<VideoCodec> videoCodecOf(std::uint8_t codec) {
    if (codec == wireType(VideoCodecFormat::h264)) return VideoCodec::h264;
    if (codec == wireType(VideoCodecFormat::h265)) return VideoCodec::hevc;
    return std::nullopt;
}

// Packets of one codec in a row.
struct Run {
    std::uint8_t codec;
    std::size_t first;
    std::size_t length;
};

std::vector<Run> runsOf(const std::vector<RecordingPhone::Packet>& packets) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (runs.empty() || runs.back().codec != packets[i].codec) runs.push_back({packets[i].codec, i, 0});
        ++runs.back().length;
    }
    return runs;
}

std::string describe(const std::vector<Run>& runs) {
    std::string text;
    for (const auto& run : runs) text += std::to_string(run.codec) + "x" + std::to_string(run.length) + " ";
    return text;
}

TEST(StreamControlStreamRunTest, ACodecSwitchSendsOnlyTheCodecChosenAndEachVideoRunDecodesFromItsStart) {
    RecordingPhone phone;
    StreamControlRig f;
    f.prefs->setSelectedVideoCodec(VideoCodecFormat::h265);
    f.prefs->setTargetResolution(ResolutionOption(std::nullopt, "1280 × 720", 1280, 720, false, std::nullopt));
    f.hubs.factory->make = [&phone](const ConnectedDeviceItem& device) -> std::shared_ptr<FrameTransporter> {
        return TCPSocketTransporter::create(device.id(), "127.0.0.1", phone.port());
    };
    f.createAndScan();
    f.hubs.list({});
    PictureFeeder feeder(f.capture, 1280, 720);
    f.model->toggleTransmission(*f.hubs.entry(DeviceHubManager::placeholderID));

    // Each switch waits until the phone has a few packets of the codec chosen, so that every
    // phase shows on the wire and pictures are on their way through the encoders at each switch.
    constexpr std::size_t perPhase = 6;
    const std::vector<VideoCodecFormat> phases{
        VideoCodecFormat::h265, VideoCodecFormat::jpeg, VideoCodecFormat::h264, VideoCodecFormat::jpeg,
        VideoCodecFormat::h265, VideoCodecFormat::h264, VideoCodecFormat::jpeg, VideoCodecFormat::h265,
        VideoCodecFormat::jpeg, VideoCodecFormat::h264, VideoCodecFormat::h265, VideoCodecFormat::jpeg,
        VideoCodecFormat::h265};
    for (std::size_t p = 0; p < phases.size(); ++p) {
        const std::size_t mark = phone.count();
        if (p > 0) f.model->setSelectedVideoCodec(phases[p]);
        ASSERT_TRUE(f.until([&] { return phone.countSince(mark, wireType(phases[p])) >= perPhase; }))
            << "phase " << p << ": " << describe(runsOf(phone.packets()));
    }
    f.model->toggleTransmission(*f.hubs.entry(DeviceHubManager::placeholderID));
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));

    const auto packets = phone.packets();
    const auto runs = runsOf(packets);
    std::vector<std::uint8_t> expected, received;
    for (const auto codec : phases) expected.push_back(wireType(codec));
    for (const auto& run : runs) received.push_back(run.codec);
    // A frame of the codec before, once the new one began, would show as runs of its own.
    EXPECT_EQ(received, expected) << describe(runs);
    std::size_t undecodable = 0;
    for (const auto& run : runs) {
        const auto codec = videoCodecOf(run.codec);
        if (!codec) continue;
        EXPECT_TRUE(packets[run.first].key) << "a run of codec " << int(run.codec) << " at packet " << run.first;
        // As the phone does: a fresh decoder for each run of video.
        VideoDecoder decoder(*codec);
        for (std::size_t i = run.first; i < run.first + run.length; ++i)
            if (!decoder.decode(packets[i].payload, i + 1)) ++undecodable;
    }
    EXPECT_EQ(undecodable, 0u) << describe(runs);
    std::printf("[ figures  ] %zu switches, %zu packets, %zu runs for %zu phases, %zu undecodable\n",
                phases.size() - 1, packets.size(), runs.size(), phases.size(), undecodable);
}

TEST(StreamControlStreamRunTest, ADeviceRoutedToASourceThatComesBackStartsOnAKeyFrame) {
    RecordingPhone phoneA, phoneB;
    StreamControlRig f;
    f.prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    f.prefs->setTargetResolution(ResolutionOption(std::nullopt, "640 × 360", 640, 360, false, std::nullopt));
    f.hubs.factory->make = [&](const ConnectedDeviceItem& device) -> std::shared_ptr<FrameTransporter> {
        const auto port = device.id() == "adb_A" ? phoneA.port() : phoneB.port();
        return TCPSocketTransporter::create(device.id(), "127.0.0.1", port);
    };
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.hubs.hub->assignSource("window_11", "adb_B");
    const auto itemOf = [&](const std::string& id) {
        for (const auto& list : {f.model->availableDisplays().get(), f.model->availableWindows().get()})
            for (const auto& item : list)
                if (item.id() == id) return item;
        ADD_FAILURE() << "no source " << id;
        return f.model->availableDisplays().get().front();
    };
    const auto window = itemOf("window_11");
    const auto display = itemOf("display_1");
    f.model->selectSource(window);
    PictureFeeder feeder(f.capture, 640, 360);
    f.model->toggleTransmission();
    ASSERT_TRUE(f.until([&] {
        return f.hubs.stateOf("adb_A") == State::streaming && f.hubs.stateOf("adb_B") == State::streaming;
    }));

    constexpr std::size_t enough = 8;
    constexpr int cycles = 4;
    std::vector<std::size_t> returns;  // where B's packets begin again after each time away
    ASSERT_TRUE(f.until([&] { return phoneB.count() >= enough; }));
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The display for a while: A gets its pictures, B none.
        f.model->selectSource(display);
        const std::size_t aMark = phoneA.count();
        ASSERT_TRUE(f.until([&] { return phoneA.count() >= aMark + 3 * enough; }));
        const std::size_t bMark = phoneB.count();
        f.model->selectSource(window);
        ASSERT_TRUE(f.until([&] { return phoneB.count() >= bMark + enough; }));
        returns.push_back(bMark);
    }
    f.model->toggleTransmission();
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));

    // B's first picture after each time away decodes on its own (the window's pictures under
    // way at the switch arrived long before A had its share of the display's).
    const auto packets = phoneB.packets();
    int brokenReturns = 0;
    for (const std::size_t mark : returns)
        if (!packets.at(mark).key) ++brokenReturns;
    EXPECT_EQ(brokenReturns, 0) << "of " << returns.size() << " returns, B began on a delta";
    std::printf("[ figures  ] %d returns of B's source, %d began on a delta\n", cycles, brokenReturns);
}

}  // namespace
}  // namespace ulvano

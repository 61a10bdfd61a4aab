/*
 * Checks the USB accessory link against a fake USB host: which interface it claims, what it
 * writes, what it makes of incoming data, and how it fails, stops and restarts. The link reads and
 * writes in loops of its own, so the tests push reads or failures into the host, wait for a
 * condition and then compare the recorded writes, claims, releases and delegate reports. Several
 * tests choose the mqrv framing because such a link sends no capabilities query or heartbeat,
 * which keeps the write counts exact.
 */
#include "Core/Transport/AOA/AOAUSBTransporter.h"

#include <gtest/gtest.h>

#include <set>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Transport/AOA/AOAKVLDProtocol.h"
#include "Core/Transport/FakeUsbHost.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

using testing::FakeUsbHost;
using Bytes8 = std::vector<std::uint8_t>;

// The top bit of an endpoint address marks the IN direction, so 0x81 is endpoint 1 towards the
// host and 0x02 is endpoint 2 towards the device.
constexpr std::uint8_t bulkIn = 0x81;
constexpr std::uint8_t bulkOut = 0x02;

UsbInterfaceInfo accessoryInterface(std::uint8_t number = 0) {
    return {number, 0xFF, 0xFF, 0x00, {{bulkIn, UsbEndpointInfo::bulk}, {bulkOut, UsbEndpointInfo::bulk}}};
}

UsbInterfaceInfo adbInterface(std::uint8_t number) {
    // Like the accessory interface this one is vendor class 0xFF with a bulk pair. Only subclass
    // 0x42 and protocol 1 set it apart, so a choice made by endpoints alone would take it by
    // mistake.
    return {number, 0xFF, 0x42, 0x01, {{0x83, UsbEndpointInfo::bulk}, {0x04, UsbEndpointInfo::bulk}}};
}

// A serial of nullopt makes a device that reports none, which is a case of its own when the link
// matches device IDs.
FakeUsbHost::Device accessory(std::uint8_t address, std::optional<std::string> serial,
                              std::uint16_t product = 0x2D00,
                              std::vector<UsbInterfaceInfo> interfaces = {accessoryInterface()}) {
    return {UsbDeviceInfo{1, address, 0x18D1, product, 0, std::move(serial), std::nullopt}, std::move(interfaces), {}};
}

// Records every report; tests wait for the ones they expect.
class Recorder final : public FrameTransporterDelegate {
public:
    // Like the other callbacks this goes through record(), because reports can come from the
    // link's loops while the test's thread is reading the lists.
    void didChangeState(FrameTransporter&, DeviceConnectionState state) override {
        record([&] { states.push_back(state); });
    }
    void didReceiveTouchEvent(FrameTransporter&, const TouchInputEvent& event) override {
        record([&] { touches.push_back(event); });
    }
    void didFailWithError(FrameTransporter&, const Error& error) override {
        record([&] { errors.push_back(error); });
    }
    void didReceiveControlCommand(FrameTransporter&, std::uint8_t command, std::uint8_t param) override {
        record([&] { commands.emplace_back(command, param); });
    }
    void didReceiveCapabilities(FrameTransporter&, Bytes capabilities) override {
        // Copies the bytes into a string, so the stored document does not depend on the buffer.
        // The pointer is dereferenced unchecked and must not be null.
        record([&] { documents.emplace_back(capabilities->begin(), capabilities->end()); });
    }

    template <class Condition>
    bool waitFor(Condition condition) {
        // The condition is tested before the first wait too, so a report that came earlier counts.
        // The 20 seconds are only an upper limit, after which the result is false. The condition
        // runs with the mutex held and must not call read() or waitFor() on the same recorder.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return condition(*this); });
    }
    template <class Read>
    auto read(Read reader) {
        // The auto return type drops references, so the caller gets a copy that stays valid once
        // the lock is gone.
        std::lock_guard lock(mutex);
        return reader(*this);
    }

    // While the link runs, these lists may be looked at only inside waitFor() or read(), which
    // hold the mutex.
    std::vector<DeviceConnectionState> states;
    std::vector<TouchInputEvent> touches;
    std::vector<Error> errors;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> commands;
    std::vector<std::string> documents;

private:
    template <class Change>
    void record(Change change) {
        std::lock_guard lock(mutex);
        // The change and the wake-up happen under one lock, so a waiting test cannot miss a report
        // between its check and its sleep.
        change();
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
};

// Bundles a fake host, a recorder and the transporter under test. The transporter is not started
// here, so a test can first add devices or script failures.
struct Link {
    explicit Link(std::string deviceID = "aoa_SER1", StreamProtocolType type = StreamProtocolType::kvld)
        : transporter(std::make_unique<AOAUSBTransporter>(std::move(deviceID), type, host)) {
        transporter->setDelegate(recorder);
    }
    // The host must stay declared above the transporter: members are built in this order and the
    // transporter's initialiser uses it. Destruction runs backwards, so the transporter goes while
    // host and recorder are still there.
    std::shared_ptr<FakeUsbHost> host = std::make_shared<FakeUsbHost>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<AOAUSBTransporter> transporter;

    // The default payload is an H.264 start code followed by 0x65, the header byte of an IDR
    // slice, and matches the default codec 2.
    void sendKeyFrame(std::uint8_t codec = 2, Bytes8 payload = {0, 0, 0, 1, 0x65}, std::uint64_t timestampNs = 5'000'999) {
        transporter->sendFrame(makeBytes(std::move(payload)), timestampNs, 1920, 1080, codec, true);
    }
    // Searches the whole history, so the state counts even if another one has followed it.
    bool waitForState(DeviceConnectionState state) {
        return recorder->waitFor([state](const Recorder& r) {
            return std::find(r.states.begin(), r.states.end(), state) != r.states.end();
        });
    }
};

AOAKVLDProtocol::Header headerOf(const Bytes8& packet) {
    auto header = AOAKVLDProtocol::parseHeader(packet);
    EXPECT_TRUE(header);
    // A packet that does not parse marks the test as failed but still yields a default header, so
    // the caller's checks can run on without touching an empty optional.
    return header.value_or(AOAKVLDProtocol::Header{});
}

// Builds a packet as the device would send it. With declaredLength the length field is overwritten
// afterwards, so a header can promise more than the packet holds.
Bytes8 kvld(AOAKVLDProtocol::FrameType type, Bytes8 payload, std::optional<std::uint32_t> declaredLength = {}) {
    auto packet = *AOAKVLDProtocol::makePacket(payload, 0, 0, AOAKVLDProtocol::CodecType::h264, type);
    if (declaredLength) {
        // Bytes 16 to 19, highest first: 500, 0x1F4, becomes 0, 0, 1, 0xF4.
        for (int i = 0; i < 4; ++i) packet[16 + i] = static_cast<std::uint8_t>(*declaredLength >> (24 - 8 * i));
    }
    return packet;
}

TEST(AOAUSBTransporterTests, StartFailsWithoutAnAccessoryInterface) {
    struct Case {
        const char* name;
        std::vector<FakeUsbHost::Device> devices;
    };
    // Has a bulk OUT endpoint, but its IN endpoint is of type 3 and not bulk, so no usable pair
    // remains.
    auto noPair = accessory(4, "SER1", 0x2D00, {{0, 0xFF, 0xFF, 0, {{bulkOut, UsbEndpointInfo::bulk}, {0x83, 3}}}});
    auto claimRefused = accessory(4, "SER1");
    claimRefused.claimStatus = UsbStatus::busy;
    auto closed = accessory(4, "SER1");
    closed.openFails = true;
    // Eight causes that all end in the same error; start() does not tell them apart. The ordinary
    // phone even has the right serial and interface, so only its ids can rule it out.
    const Case cases[] = {
        {"empty bus", {}},
        {"only an ordinary phone", {{UsbDeviceInfo{1, 3, 0x04E8, 0x6860, 0, "SER1", {}}, {accessoryInterface()}, {}}}},
        {"audio-only accessory id", {accessory(4, "SER1", 0x2D02)}},
        {"no bulk IN and OUT pair", {noPair}},
        {"only the adb interface", {accessory(4, "SER1", 0x2D01, {adbInterface(1)})}},
        {"claim refused", {claimRefused}},
        {"device cannot be opened", {closed}},
        {"another serial", {accessory(4, "OTHER")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        for (const auto& device : c.devices) link.host->addDevice(device);
        try {
            syncWait(link.transporter->start());
            // Reached only if start() did not throw. A missing exception would otherwise pass
            // unnoticed, since the checks of the error sit in the handler.
            ADD_FAILURE() << "start() succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "AOAUSBTransporter");
            EXPECT_EQ(error.code, -1);
            EXPECT_EQ(error.localizedDescription(), "Failed to open AOA Accessory USB Bulk Interface.");
        }
        EXPECT_FALSE(link.transporter->isConnected());
        // A failed start reports no state at all; the caller learns of it from the exception
        // alone.
        EXPECT_TRUE(link.recorder->read([](const Recorder& r) { return r.states.empty(); }));
        // A device opened during the search must be closed again, also when its claim was refused.
        EXPECT_EQ(link.host->liveHandles(), 0);
    }
}

TEST(AOAUSBTransporterTests, InterfaceSelection) {
    struct Case {
        const char* name;
        std::string deviceID;
        std::vector<FakeUsbHost::Device> devices;
        int claimedAddress;
        int claimedInterface;
    };
    // The part after the prefix is compared with the serial, whether the prefix is aoa_ or adb_.
    // An ID made of vendor and product fits both devices and the first wins. A device without a
    // serial and an empty ID each match as well.
    const Case cases[] = {
        {"serial picks its device", "aoa_SER2", {accessory(4, "SER1"), accessory(5, "SER2")}, 5, 0},
        {"adb-prefixed serial", "adb_SER2", {accessory(4, "SER1"), accessory(5, "SER2")}, 5, 0},
        {"vendor and product id takes the first", "aoa_18D1_2D00", {accessory(4, "SER1"), accessory(5, "SER2")}, 4, 0},
        {"device without serial matches", "aoa_SER9", {accessory(4, std::nullopt)}, 4, 0},
        {"empty id matches", "aoa_", {accessory(4, "SER1")}, 4, 0},
        {"adb interface skipped", "aoa_SER1", {accessory(4, "SER1", 0x2D01, {adbInterface(0), accessoryInterface(1)})}, 4, 1},
        {"next candidate after a refusal", "aoa_18D1_2D00",
         {[] {
              // The claim status can be set only on a finished device, hence a lambda that is
              // called on the spot.
              auto busy = accessory(4, "SER1");
              busy.claimStatus = UsbStatus::busy;
              return busy;
          }(),
          accessory(5, "SER2")},
         5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link(c.deviceID);
        for (const auto& device : c.devices) link.host->addDevice(device);
        syncWait(link.transporter->start());
        const auto claims = link.host->claims();
        // One claim is expected even after a refusal: in the last case address 4 is busy and only
        // the claim on address 5 is recorded.
        ASSERT_EQ(claims.size(), 1u);
        EXPECT_EQ(claims[0].address, c.claimedAddress);
        EXPECT_EQ(claims[0].interfaceNumber, c.claimedInterface);
        EXPECT_TRUE(link.transporter->isConnected());
        link.transporter->stop();
        // One release for the one claim, and no handle left open once stop() has returned.
        EXPECT_EQ(link.host->releases(), 1);
        EXPECT_EQ(link.host->liveHandles(), 0);
    }
}

TEST(AOAUSBTransporterTests, KvldLinkQueriesCapabilitiesThenNumbersFrames) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    // Capturing starts before start(), since the claim and the capabilities query are logged while
    // the link opens.
    Log::Capture log;
    // A heartbeat may fall anywhere between the frames (every second, on the same sequence
    // counter): the checks leave heartbeats out and ask only for rising numbers, so no timing
    // of the run changes the outcome.
    const auto withoutHeartbeats = [&] {
        // Works on a copy of the writes. The size test comes first because headerOf() would mark
        // the test as failed for anything shorter than a header.
        auto all = link.host->writes();
        std::erase_if(all, [](const std::vector<std::uint8_t>& w) {
            return w.size() >= 24 && headerOf(w).frameType == AOAKVLDProtocol::FrameType::heartbeat;
        });
        return all;
    };
    const auto waitForWrites = [&](std::size_t count) {
        return link.host->waitFor([&](const FakeUsbHost&) { return withoutHeartbeats().size() >= count; });
    };

    syncWait(link.transporter->start());
    EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.states; }),
              std::vector{DeviceConnectionState::streaming});
    // Waiting for the query before the first frame fixes the order: the query is writes[0], the
    // h265 frame writes[1] and the delta frame writes[2].
    ASSERT_TRUE(waitForWrites(1));
    link.sendKeyFrame(3, {1, 2, 3}, 7'654'321);
    ASSERT_TRUE(waitForWrites(2));
    link.transporter->sendFrame(makeBytes(Bytes8{4, 5}), 9'000, 2, 2, 2, false);
    ASSERT_TRUE(waitForWrites(3));
    // Codec 1 is JPEG; the payloads are its start and end markers. Two frames are sent so that a
    // line logged once per start can be told from one logged per frame.
    link.sendKeyFrame(1, {0xFF, 0xD8});
    link.sendKeyFrame(1, {0xFF, 0xD9});
    ASSERT_TRUE(waitForWrites(5));
    link.transporter->stop();

    const auto writes = withoutHeartbeats();
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0].size(), 24u);
    EXPECT_EQ(headerOf(writes[0]).frameType, AOAKVLDProtocol::FrameType::capabilities);
    EXPECT_EQ(headerOf(writes[0]).seq, 0u);
    EXPECT_TRUE(log.contains("[AOAUSBTransporter] Sent CAPS query request to Android device"));

    // One counter for everything sent: each packet's number is above the one before it.
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_GT(headerOf(writes[i]).seq, headerOf(writes[i - 1]).seq);
    std::set<std::uint32_t> numbers;
    // Heartbeats are included this time: insert() reports false for a number already in the set,
    // so no two packets may share one.
    for (const auto& write : link.host->writes()) EXPECT_TRUE(numbers.insert(headerOf(write).seq).second);

    const auto hevc = headerOf(writes[1]);
    // The frame's time is given in nanoseconds and sent in whole microseconds: 7,654,321 / 1000 is
    // cut to 7,654.
    EXPECT_EQ(hevc.sendTimestampUs, 7'654u);
    EXPECT_EQ(hevc.payloadLen, 3u);
    // sendFrame's codec 3 becomes the h265 tag of the header, whose own number is 1.
    EXPECT_EQ(hevc.codecType, AOAKVLDProtocol::CodecType::h265);
    EXPECT_EQ(hevc.frameType, AOAKVLDProtocol::FrameType::keyFrame);
    EXPECT_EQ(Bytes8(writes[1].begin() + 24, writes[1].end()), (Bytes8{1, 2, 3}));

    const auto delta = headerOf(writes[2]);
    EXPECT_EQ(delta.codecType, AOAKVLDProtocol::CodecType::h264);
    EXPECT_EQ(delta.frameType, AOAKVLDProtocol::FrameType::pFrame);

    // JPEG goes out under the h264 tag, said once per start.
    EXPECT_EQ(headerOf(writes[3]).codecType, AOAKVLDProtocol::CodecType::h264);
    EXPECT_EQ(headerOf(writes[4]).codecType, AOAKVLDProtocol::CodecType::h264);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("no JPEG codec tag") != std::string::npos; }),
              1);
    // The 27 bytes are the 24-byte header plus 3 bytes of payload. Frames have a count of their
    // own: this is #1 although the query went out before it.
    EXPECT_TRUE(log.contains("[AOAUSBTransporter] Successfully wrote frame #1 (KeyFrame: YES, 27 bytes, protocol: kvld)"));
    // The endpoint addresses are logged in decimal: 129 is 0x81.
    EXPECT_TRUE(log.contains("[AOAUSBTransporter] Successfully claimed interface: BulkIn=129, BulkOut=2"));
}

TEST(AOAUSBTransporterTests, HeartbeatRepeatsItsSequenceNumber) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());

    // No frame is sent, so the second write can only be a heartbeat. It follows the query, which
    // had number 0, and therefore carries number 1.
    ASSERT_TRUE(link.host->waitForWrites(2));
    link.transporter->stop();

    const auto heartbeat = link.host->writes()[1];
    ASSERT_EQ(heartbeat.size(), 28u);
    const auto header = headerOf(heartbeat);
    EXPECT_EQ(header.frameType, AOAKVLDProtocol::FrameType::heartbeat);
    EXPECT_EQ(header.seq, 1u);
    EXPECT_EQ(Bytes8(heartbeat.begin() + 24, heartbeat.end()), Bytes8(heartbeat.begin() + 4, heartbeat.begin() + 8));
}

TEST(AOAUSBTransporterTests, MqrvLinkSendsFramePacketsAndNoControlPackets) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());

    link.sendKeyFrame(2, {7, 7}, 99);
    ASSERT_TRUE(link.host->waitForWrites(1));
    // The framing chosen for sending does not limit reading: a KVLD control packet is understood
    // on an mqrv link too.
    link.host->pushRead(kvld(AOAKVLDProtocol::FrameType::control, {5, 10}));
    ASSERT_TRUE(link.recorder->waitFor([](const Recorder& r) { return !r.commands.empty(); }));
    link.transporter->stop();

    const auto writes = link.host->writes();
    // Exactly one write, the frame itself, so no capabilities query went out at the start.
    ASSERT_EQ(writes.size(), 1u);
    // The MQRV frame header takes 27 bytes, and 2 bytes of payload make 29.
    ASSERT_EQ(writes[0].size(), 29u);
    // The last four of these bytes are a big-endian length that counts what follows them: 16 more
    // header bytes plus 2 of payload give 18.
    EXPECT_EQ(Bytes8(writes[0].begin(), writes[0].begin() + 11), (Bytes8{'M', 'Q', 'R', 'V', 1, 2, 1, 0, 0, 0, 18}));
    EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.commands; }),
              (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{5, 10}}));
}

TEST(AOAUSBTransporterTests, ALargeFrameLeavesAsAWholeUsbPacketLeadAndThenItsPayloadUncopied) {
    // Both framings: the device must read header and payload as one byte stream, so the first
    // write is exactly leadBytes long (no short packet ends the device's transfer) and the
    // second carries the rest of the payload.
    for (StreamProtocolType framing : {StreamProtocolType::kvld, StreamProtocolType::mqrv}) {
        Link link("aoa_SER1", framing);
        link.host->addDevice(accessory(4, "SER1"));
        syncWait(link.transporter->start());
        Bytes8 payload(5000);
        // The pattern repeats only after 256 bytes, so bytes lost, doubled or swapped at the cut
        // would change the joined result.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        // Passes over the query and the heartbeats of a kvld link. The first write that matches is
        // the lead, because the header is at its front.
        const auto isFrameWrite = [](const Bytes8& w) {
            return w.size() >= 27 && (w[0] == 'M' || (AOAKVLDProtocol::parseHeader(w) &&
                                                      AOAKVLDProtocol::parseHeader(w)->frameType ==
                                                          AOAKVLDProtocol::FrameType::keyFrame));
        };
        link.sendKeyFrame(2, payload);
        ASSERT_TRUE(link.host->waitFor([&](const FakeUsbHost& h) {
            const auto writes = h.writes();
            const auto lead = std::find_if(writes.begin(), writes.end(), isFrameWrite);
            // The write after the lead has to be there as well, since the frame is complete only
            // with both.
            return lead != writes.end() && lead + 1 != writes.end();
        }));
        link.transporter->stop();
        const auto writes = link.host->writes();
        const auto lead = std::find_if(writes.begin(), writes.end(), isFrameWrite);
        const std::size_t header = framing == StreamProtocolType::kvld ? 24 : 27;
        ASSERT_EQ(lead->size(), AOAUSBTransporter::leadBytes);
        // The rest must follow the lead directly. A heartbeat written between them would land in
        // the middle of the payload as the device reads it.
        const Bytes8& rest = *(lead + 1);
        // Header and payload together are 5024 bytes with kvld and 5027 with mqrv; the second
        // write holds what the lead did not.
        ASSERT_EQ(rest.size(), payload.size() + header - AOAUSBTransporter::leadBytes);
        Bytes8 joined(lead->begin() + static_cast<std::ptrdiff_t>(header), lead->end());
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, payload);
    }
}

TEST(AOAUSBTransporterTests, ReadTable) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());

    // An MQRV touch packet: type 2, length 21, then 1 for down and two big-endian floats,
    // 0x3F000000 = 0.5 and 0x3F400000 = 0.75. The length counts from byte 11, so the packet is 11
    // + 21 = 32 bytes, filled up with zeros below.
    Bytes8 touch{'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0, 21, 1, 0x3F, 0, 0, 0, 0x3F, 0x40, 0, 0};
    touch.resize(32, 0);
    Bytes8 shortTouch = touch;
    // Ten bytes end inside the length field, which takes up bytes 7 to 10.
    shortTouch.resize(10);
    Bytes8 otherType = touch;
    otherType[4] = 3;
    // Valid and unusable packets are mixed on purpose: what cannot be used must be passed over
    // without ending the link or spoiling the read after it.
    const Bytes8 reads[] = {
        {'K', 'V', 'L'},
        shortTouch,
        otherType,
        touch,
        kvld(AOAKVLDProtocol::FrameType::control, {}),
        kvld(AOAKVLDProtocol::FrameType::control, {4}),
        kvld(AOAKVLDProtocol::FrameType::control, {5, 30, 99}),
        kvld(AOAKVLDProtocol::FrameType::capabilities, {'{', '"', 'a'}, 500),
        kvld(AOAKVLDProtocol::FrameType::heartbeat, {0, 0, 0, 1}),
        kvld(AOAKVLDProtocol::FrameType::keyFrame, {1}),
        {'X', 'Y', 'Z', 'W', 0, 0, 0, 0},
        kvld(AOAKVLDProtocol::FrameType::capabilities, {'{', '}'}),
    };
    for (const auto& read : reads) link.host->pushRead(read);

    // The last read pushed is the second document, so once both have arrived the reads before it
    // have been handled too.
    ASSERT_TRUE(link.recorder->waitFor([](const Recorder& r) { return r.documents.size() == 2; }));
    link.transporter->stop();

    const auto touches = link.recorder->read([](const Recorder& r) { return r.touches; });
    // Only the complete packet counts; the short one and the one of type 3 leave no touch behind.
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_EQ(touches[0].type, TouchEventType::down);
    // 0.5 and 0.75 are exact in binary, so a plain comparison is enough.
    EXPECT_EQ(touches[0].normX, 0.5);
    EXPECT_EQ(touches[0].normY, 0.75);
    EXPECT_EQ(touches[0].deviceID, "aoa_SER1");
    // Missing control bytes read as 0 and extra ones are ignored: {} gives 0 and 0, {4} gives 4
    // and 0, {5, 30, 99} gives 5 and 30.
    EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.commands; }),
              (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 0}, {4, 0}, {5, 30}}));
    // The first document declared 500 bytes but brought 3, and is delivered with those 3.
    EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.documents; }),
              (std::vector<std::string>{"{\"a", "{}"}));
}

TEST(AOAUSBTransporterTests, SendFrameWhileClosedStartsNothing) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    link.sendKeyFrame();
    // A frame sent before start() must neither be written nor make the link open the device.
    EXPECT_EQ(link.host->writeAttempts(), 0);
    EXPECT_EQ(link.host->liveHandles(), 0);

    syncWait(link.transporter->start());
    ASSERT_TRUE(link.host->waitForWrites(1));
    link.transporter->stop();
    // Taken after stop(), when the loops have ended and no heartbeat can raise the count any more.
    const int attempts = link.host->writeAttempts();
    link.sendKeyFrame();
    EXPECT_EQ(link.host->writeAttempts(), attempts);
    // A deliberate stop() reports online, as the device is still there; offline is kept for a lost
    // link.
    EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.states; }),
              (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::online}));
}

TEST(AOAUSBTransporterTests, TenWriteFailuresInARowGoOffline) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    Log::Capture log;
    syncWait(link.transporter->start());

    // Nine failures, a success, nine more and a success: still open. Frames go one at a
    // time (the queue would drop the older of two waiting ones); a success is waited for as
    // a written packet, so the failures before it have been handled.
    auto sendAndWait = [&](int attempts) {
        // Attempts include failed writes, so the count rises by one for each frame whether or not
        // it got through. An ASSERT in here leaves only the lambda, not the test.
        const int before = link.host->writeAttempts();
        for (int i = 0; i < attempts; ++i) {
            link.sendKeyFrame();
            ASSERT_TRUE(link.host->waitFor([&](const FakeUsbHost& h) { return h.writeAttempts() >= before + i + 1; }));
        }
    };
    link.host->failWrites(9, UsbStatus::failed);
    // Ten frames against nine failures: the tenth gets through and sets the count of consecutive
    // failures back to 0.
    sendAndWait(10);
    ASSERT_TRUE(link.host->waitForWrites(1));
    // Time-outs add to the count like other failures. Without the reset by the success before, the
    // first of them would be the tenth in a row.
    link.host->failWrites(9, UsbStatus::timeout);
    sendAndWait(10);
    ASSERT_TRUE(link.host->waitForWrites(2));
    EXPECT_TRUE(link.transporter->isConnected());
    EXPECT_TRUE(log.contains("[AOAUSBTransporter] WritePipe failed: 0xFFFFFFF9 (consecutive: 9)"));
    EXPECT_FALSE(log.contains("consecutive: 10"));

    // Now ten in a row with no success between them, which is the limit.
    link.host->failWrites(10, UsbStatus::failed);
    sendAndWait(10);
    ASSERT_TRUE(link.waitForState(DeviceConnectionState::offline));
    EXPECT_FALSE(link.transporter->isConnected());
    EXPECT_TRUE(log.contains("[AOAUSBTransporter] Too many consecutive WritePipe failures, marking offline"));
    // The interface is released and the handle closed without a stop(). That may come slightly
    // after the offline report, hence the wait.
    EXPECT_TRUE(link.host->waitFor([](const FakeUsbHost& h) { return h.liveHandles() == 0; }));
    EXPECT_EQ(link.host->releases(), 1);
    // After the loss the link asks for a key frame, since a decoder cannot begin with a delta
    // frame.
    EXPECT_TRUE(link.transporter->wantsKeyFrame());
}

TEST(AOAUSBTransporterTests, UnpluggedDeviceGoesOfflineWithoutFrames) {
    struct Case {
        const char* name;
        std::vector<UsbStatus> reads;
    };
    // noDevice ends the link with the first failure. Other failures need three in a row, and
    // different kinds add up.
    const Case cases[] = {
        {"no device at once", {UsbStatus::noDevice}},
        {"three read failures in a row", {UsbStatus::failed, UsbStatus::overflow, UsbStatus::stall}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An mqrv link without frames writes nothing, so only the read loop can notice that the
        // device is gone.
        Link link("aoa_SER1", StreamProtocolType::mqrv);
        link.host->addDevice(accessory(4, "SER1"));
        syncWait(link.transporter->start());
        for (UsbStatus status : c.reads) link.host->pushReadFailure(status);

        ASSERT_TRUE(link.waitForState(DeviceConnectionState::offline));
        EXPECT_FALSE(link.transporter->isConnected());
        EXPECT_TRUE(link.host->waitFor([](const FakeUsbHost& h) { return h.liveHandles() == 0; }));
        // A later stop still closes cleanly and says online.
        link.transporter->stop();
        EXPECT_EQ(link.recorder->read([](const Recorder& r) { return r.states; }),
                  (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::offline,
                               DeviceConnectionState::online}));
    }
}

TEST(AOAUSBTransporterTests, TwoReadFailuresAndASuccessKeepTheLink) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    // Four failures in all but never three in a row, because the successful read between the pairs
    // starts the count again.
    link.host->pushReadFailure(UsbStatus::failed);
    link.host->pushReadFailure(UsbStatus::failed);
    link.host->pushRead(kvld(AOAKVLDProtocol::FrameType::control, {1, 0}));
    link.host->pushReadFailure(UsbStatus::failed);
    link.host->pushReadFailure(UsbStatus::failed);
    link.host->pushRead(kvld(AOAKVLDProtocol::FrameType::control, {2, 0}));

    // The second command is the last thing pushed, so once it arrives both pairs of failures have
    // been dealt with.
    ASSERT_TRUE(link.recorder->waitFor([](const Recorder& r) { return r.commands.size() == 2; }));
    EXPECT_TRUE(link.transporter->isConnected());
    link.transporter->stop();
}

TEST(AOAUSBTransporterTests, HeartbeatWriteFailuresGoOffline) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    // The capabilities query, then three heartbeats.
    link.host->failWrites(4, UsbStatus::failed);
    syncWait(link.transporter->start());

    ASSERT_TRUE(link.waitForState(DeviceConnectionState::offline));
    // Four attempts and not three: the failed query does not count towards the three heartbeats
    // that end the link.
    EXPECT_EQ(link.host->writeAttempts(), 4);
}

TEST(AOAUSBTransporterTests, FrameWriteToAGoneDeviceGoesOfflineAtOnce) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    // Can be set before the start because an mqrv link writes nothing by itself; the failure is
    // left for the frame.
    link.host->failWrites(1, UsbStatus::noDevice);
    syncWait(link.transporter->start());
    link.sendKeyFrame();

    ASSERT_TRUE(link.waitForState(DeviceConnectionState::offline));
    // One attempt is enough here: noDevice does not wait for the limit of ten failures.
    EXPECT_EQ(link.host->writeAttempts(), 1);
}

TEST(AOAUSBTransporterTests, StopDuringABlockedWriteAndRead) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    link.host->blockWrites(true);
    link.sendKeyFrame();
    // Both loops must be inside a transfer before stop() is called, or the test would not show
    // that stop() can interrupt them.
    ASSERT_TRUE(link.host->waitFor([](const FakeUsbHost& h) { return h.blockedWrites() == 1 && h.readsInFlight() == 1; }));

    // Returns without waiting out the write's time-out: the transfers are cancelled, both
    // loops joined, and only then the interface released.
    link.transporter->stop();

    EXPECT_EQ(link.host->blockedWrites(), 0);
    EXPECT_EQ(link.host->readsInFlight(), 0);
    EXPECT_EQ(link.host->releases(), 1);
    EXPECT_EQ(link.host->liveHandles(), 0);
    // The cancelled frame does not count as written.
    EXPECT_TRUE(link.host->writes().empty());
}

TEST(AOAUSBTransporterTests, AFrameWaitingBehindABlockedWriteMeansBackedUp) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    EXPECT_FALSE(link.transporter->isBackedUp());
    link.host->blockWrites(true);
    link.sendKeyFrame();
    // Waits until the loop has taken the first frame out of the queue. Sent earlier, the second
    // could meet the first still waiting and replace it.
    ASSERT_TRUE(link.host->waitFor([](const FakeUsbHost& h) { return h.blockedWrites() == 1; }));
    EXPECT_FALSE(link.transporter->isBackedUp());  // the one being written waits for nothing
    link.sendKeyFrame();
    EXPECT_TRUE(link.transporter->isBackedUp());
    link.host->blockWrites(false);
    ASSERT_TRUE(link.host->waitForWrites(2));
    // The host may record the second packet shortly before the link updates its own state, so this
    // polls, up to 5000 times with a 1 ms pause.
    for (int i = 0; i < 5000 && link.transporter->isBackedUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(link.transporter->isBackedUp());
    link.transporter->stop();
    EXPECT_FALSE(link.transporter->isBackedUp());
}

TEST(AOAUSBTransporterTests, RestartRunsOneSetOfLoopsAndKeepsCounting) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    ASSERT_TRUE(link.host->waitForWrites(1));
    // A start on a running link reopens it.
    syncWait(link.transporter->start());
    // Collects the sequence numbers of the capabilities queries. It uses parseHeader() and not
    // headerOf(), so a write that does not parse is skipped without failing the test.
    auto capabilityQueries = [](const FakeUsbHost& h) {
        std::vector<std::uint32_t> numbers;
        for (const auto& write : h.writes()) {
            auto header = AOAKVLDProtocol::parseHeader(write);
            if (header && header->frameType == AOAKVLDProtocol::FrameType::capabilities) numbers.push_back(header->seq);
        }
        return numbers;
    };
    ASSERT_TRUE(link.host->waitFor([&](const FakeUsbHost& h) { return capabilityQueries(h).size() == 2; }));

    // Two claims, one release and one live handle: the second start closed the first connection
    // and did not open another beside it.
    EXPECT_EQ(link.host->claims().size(), 2u);
    EXPECT_EQ(link.host->releases(), 1);
    EXPECT_EQ(link.host->liveHandles(), 1);
    // A single read in flight shows that the first start's read loop has ended.
    EXPECT_TRUE(link.host->waitFor([](const FakeUsbHost& h) { return h.readsInFlight() == 1; }));
    // The second start's query goes on from the first start's numbers.
    EXPECT_GE(capabilityQueries(*link.host)[1], 1u);
    link.transporter->stop();
    EXPECT_EQ(link.host->liveHandles(), 0);
}

// The hub starts links from the main thread: the USB open and claim must not block it.
TEST(AOAUSBTransporterTests, OpensOffTheCallersThread) {
    Link link;
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    EXPECT_TRUE(link.transporter->isConnected());
    // A default thread id stands for no thread. Ruling it out proves that an open was recorded,
    // without which the next check would mean nothing.
    EXPECT_NE(link.host->openThread(), std::thread::id());
    EXPECT_NE(link.host->openThread(), std::this_thread::get_id());
    link.transporter->stop();
    EXPECT_EQ(link.host->liveHandles(), 0);
}

TEST(AOAUSBTransporterTests, DestroyingARunningLinkFreesEverything) {
    // The host is held outside the inner scope, so it can still be asked about open handles after
    // the transporter is gone.
    auto host = std::make_shared<FakeUsbHost>();
    host->addDevice(accessory(4, "SER1"));
    auto recorder = std::make_shared<Recorder>();
    {
        AOAUSBTransporter transporter("aoa_SER1", StreamProtocolType::kvld, host);
        transporter.setDelegate(recorder);
        syncWait(transporter.start());
        // The destructor is given the hard case: a write may be blocked and a read may be failing
        // with noDevice at that moment. There is no stop() before it, so the destructor has to end
        // the loops and close the handle itself.
        host->blockWrites(true);
        transporter.sendFrame(makeBytes(Bytes8{1}), 1, 1, 1, 2, true);
        host->pushReadFailure(UsbStatus::noDevice);
    }
    EXPECT_EQ(host->liveHandles(), 0);
}

TEST(AOAUSBTransporterTests, DelegateGoneLinkKeepsRunning) {
    Link link("aoa_SER1", StreamProtocolType::mqrv);
    link.host->addDevice(accessory(4, "SER1"));
    syncWait(link.transporter->start());
    // Gives up the test's own reference to the recorder. link.recorder is null from here on, so
    // waitForState() cannot be used, and the written frame serves as the sign that the link still
    // works.
    link.recorder.reset();
    link.host->pushRead(kvld(AOAKVLDProtocol::FrameType::control, {1, 0}));
    link.sendKeyFrame();
    ASSERT_TRUE(link.host->waitForWrites(1));
    EXPECT_TRUE(link.transporter->isConnected());
    link.transporter->stop();
}

}  // namespace
}  // namespace ulvano

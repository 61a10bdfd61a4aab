/*
 * Checks the KVLD packet format byte by byte: building packets, parsing headers, cutting out
 * payloads and turning raw numbers into enumerations. The header is 24 bytes with big-endian
 * numbers: magic at 0, sequence number at 4, microsecond timestamp at 8, payload length at 16,
 * codec at 20, frame type at 21 and two reserved bytes at 22. Many expected bytes are written out
 * by hand, so a mistake shared by builder and parser still shows. The last tests cover the stream
 * protocol names and the USB ids of accessory mode.
 */
#include "Core/Transport/AOA/AOAKVLDProtocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Core/Transport/AOA/AOAConstants.h"
#include "Core/Transport/AOA/StreamProtocolType.h"

namespace ulvano {
namespace {

using Codec = AOAKVLDProtocol::CodecType;
using Frame = AOAKVLDProtocol::FrameType;
using Bytes8 = std::vector<std::uint8_t>;

// Takes the half-open range from..to, so slice(p, 4, 8) gives bytes 4 to 7. Nothing is checked:
// both ends must lie within the vector.
Bytes8 slice(const Bytes8& bytes, std::size_t from, std::size_t to) { return {bytes.begin() + from, bytes.begin() + to}; }

// A 24-byte header with the given codec and frame-type bytes and payload length.
Bytes8 header(std::uint8_t codec, std::uint8_t frameType, std::uint32_t payloadLen = 0) {
    // Sequence number 7 and timestamp 0x0102 are fixed, and ParseHeaderTable expects exactly
    // these.
    Bytes8 bytes{'K', 'V', 'L', 'D', 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
    // Highest byte first: a length of 1000, 0x3E8, becomes 0, 0, 3, 0xE8.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(payloadLen >> shift));
    bytes.insert(bytes.end(), {codec, frameType, 0xAB, 0xCD});
    return bytes;
}

TEST(AOAKVLDProtocolTests, MagicIsTheLettersInReadingOrder) {
    const auto packet = AOAKVLDProtocol::makeCapsQueryPacket(0, 0);
    EXPECT_EQ(slice(packet, 0, 4), (Bytes8{'K', 'V', 'L', 'D'}));
    EXPECT_EQ(AOAKVLDProtocol::magic, 0x4B564C44u);
    EXPECT_EQ(AOAKVLDProtocol::headerSize, 24);
}

TEST(AOAKVLDProtocolTests, HeartbeatLayout) {
    // The bytes within each number all differ, so a wrong byte order cannot go unnoticed.
    const auto packet = AOAKVLDProtocol::makeHeartbeatPacket(0x01020304, 0x1122334455667788);
    ASSERT_EQ(packet.size(), 28u);
    EXPECT_EQ(slice(packet, 4, 8), (Bytes8{1, 2, 3, 4}));
    // The payload is the sequence number once more, which makes the length 4 and the packet 24 + 4
    // = 28 bytes.
    EXPECT_EQ(slice(packet, 24, 28), slice(packet, 4, 8));
    EXPECT_EQ(slice(packet, 8, 16), (Bytes8{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(slice(packet, 16, 20), (Bytes8{0, 0, 0, 4}));
    EXPECT_EQ(packet[20], 0);
    EXPECT_EQ(packet[21], 21);
    EXPECT_EQ(slice(packet, 22, 24), (Bytes8{0, 0}));
}

TEST(AOAKVLDProtocolTests, CapabilitiesQueryIsTheHeaderAlone) {
    const auto packet = AOAKVLDProtocol::makeCapsQueryPacket(9, 5);
    ASSERT_EQ(packet.size(), 24u);
    EXPECT_EQ(slice(packet, 16, 20), (Bytes8{0, 0, 0, 0}));
    EXPECT_EQ(packet[20], 0);
    EXPECT_EQ(packet[21], 10);
}

TEST(AOAKVLDProtocolTests, EmptyPayloadGivesExactlyTheHeader) {
    // An empty payload is valid and not an error: a packet still comes back, with codec byte 1 for
    // h265 and frame type 1 for a key frame.
    const auto packet = AOAKVLDProtocol::makePacket({}, 1, 2, Codec::h265, Frame::keyFrame);
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->size(), 24u);
    EXPECT_EQ((*packet)[20], 1);
    EXPECT_EQ((*packet)[21], 1);
}

TEST(AOAKVLDProtocolTests, BuiltPacketParsesBack) {
    const Bytes8 payload{9, 8, 7, 6, 5};
    // The sequence number lies just below the 32-bit limit and the timestamp needs more than 32
    // bits, so a narrowed or sign-extended field would not survive the round trip.
    const auto packet = AOAKVLDProtocol::makePacket(payload, 0xFFFFFFFE, 1'700'000'000'123'456, Codec::h265, Frame::pFrame);
    ASSERT_TRUE(packet);
    EXPECT_EQ(slice(*packet, 24, 29), payload);

    const auto parsed = AOAKVLDProtocol::parseHeader(*packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->magic, AOAKVLDProtocol::magic);
    EXPECT_EQ(parsed->seq, 0xFFFFFFFEu);
    EXPECT_EQ(parsed->sendTimestampUs, 1'700'000'000'123'456u);
    EXPECT_EQ(parsed->payloadLen, 5u);
    EXPECT_EQ(parsed->codecType, Codec::h265);
    EXPECT_EQ(parsed->frameType, Frame::pFrame);
    EXPECT_EQ(parsed->reserved, 0);
    // Begin and end come from two separate calls, which works only because payload() returns a
    // view into the packet and not a fresh copy.
    EXPECT_EQ(Bytes8(AOAKVLDProtocol::payload(*parsed, *packet).begin(), AOAKVLDProtocol::payload(*parsed, *packet).end()),
              payload);
}

TEST(AOAKVLDProtocolTests, ParseHeaderTable) {
    struct Case {
        const char* name;
        Bytes8 data;
        std::optional<Codec> codec;  // nothing: no header
        Frame frame = Frame::pFrame;
    };
    Bytes8 shortOne = header(0, 1);
    shortOne.pop_back();
    // A header that is complete apart from carrying the magic of the other framing, MQRV, so the
    // magic alone must reject it.
    Bytes8 frameMagic = header(0, 1);
    frameMagic[0] = 'M', frameMagic[1] = 'Q', frameMagic[2] = 'R', frameMagic[3] = 'V';
    // Only a short buffer or a wrong magic means no header. Unknown bytes fall back instead: codec
    // 7 reads as h264 and frame type 99 as pFrame.
    const Case cases[] = {
        {"23 bytes with the magic", shortOne, std::nullopt},
        {"frame packet magic", frameMagic, std::nullopt},
        {"empty", {}, std::nullopt},
        {"unknown codec byte", header(7, 1), Codec::h264, Frame::keyFrame},
        {"unknown frame type", header(1, 99), Codec::h265, Frame::pFrame},
        {"heartbeat", header(3, 21), Codec::vp9, Frame::heartbeat},
        {"control", header(2, 20), Codec::av1, Frame::control},
        {"capabilities", header(0, 10), Codec::h264, Frame::capabilities},
        {"config", header(0, 0), Codec::h264, Frame::config},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = AOAKVLDProtocol::parseHeader(c.data);
        // Once both sides agree, skipping the cases without a header makes the dereference of
        // c.codec below valid.
        ASSERT_EQ(parsed.has_value(), c.codec.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->codecType, *c.codec);
        EXPECT_EQ(parsed->frameType, c.frame);
        EXPECT_EQ(parsed->seq, 7u);
        EXPECT_EQ(parsed->sendTimestampUs, 0x0102u);
        EXPECT_EQ(parsed->reserved, 0xABCD);
    }
}

TEST(AOAKVLDProtocolTests, PayloadLengthIsTakenAsGivenAndCutAtTheEnd) {
    // The header claims 1000 bytes with none behind it. The view is cut to what is there: 0 bytes
    // now, 3 after the insert below.
    Bytes8 data = header(0, 10, 1000);
    const auto parsed = AOAKVLDProtocol::parseHeader(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->payloadLen, 1000u);
    EXPECT_TRUE(AOAKVLDProtocol::payload(*parsed, data).empty());

    data.insert(data.end(), {'{', '}', 'x'});
    EXPECT_EQ(AOAKVLDProtocol::payload(*parsed, data).size(), 3u);
    // The opposite case: 2 bytes declared and 4 present give 2, so what follows the payload is
    // left out.
    Bytes8 exact = header(0, 10, 2);
    exact.insert(exact.end(), {'{', '}', 'x', 'y'});
    EXPECT_EQ(AOAKVLDProtocol::payload(*AOAKVLDProtocol::parseHeader(exact), exact).size(), 2u);
}

TEST(AOAKVLDProtocolTests, ParsingCountsFromTheStartOfTheGivenBytes) {
    Bytes8 data{0xEE, 0xEE};
    const Bytes8 packet = AOAKVLDProtocol::makeHeartbeatPacket(42, 1);
    data.insert(data.end(), packet.begin(), packet.end());
    // The span begins at the packet's magic, so offsets count from the span and not from the
    // buffer with its two leading bytes.
    const auto parsed = AOAKVLDProtocol::parseHeader(std::span<const std::uint8_t>(data).subspan(2));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->seq, 42u);
}

TEST(AOAKVLDProtocolTests, CodecTagOfWireCodecByte) {
    // These are the codec numbers given to sendFrame, not the tags inside the header. Wire byte 3
    // means h265, whereas the header's raw value 3 means vp9, so the two conversions must not be
    // swapped.
    const std::pair<std::uint8_t, Codec> cases[] = {
        {3, Codec::h265}, {2, Codec::h264}, {1, Codec::h264}, {0, Codec::h264}, {200, Codec::h264}};
    for (const auto& [wire, tag] : cases) EXPECT_EQ(AOAKVLDProtocol::codecTypeFrom(wire), tag) << int(wire);
}

TEST(AOAKVLDProtocolTests, EnumerationsFromRawValues) {
    // Raw conversions give nothing for an unknown value, whereas codecTypeFrom and parseHeader
    // pick a default.
    EXPECT_EQ(AOAKVLDProtocol::codecTypeFromRawValue(3), Codec::vp9);
    EXPECT_FALSE(AOAKVLDProtocol::codecTypeFromRawValue(4));
    for (std::uint8_t raw : {0, 1, 2, 10, 20, 21}) EXPECT_TRUE(AOAKVLDProtocol::frameTypeFromRawValue(raw)) << int(raw);
    // The frame type numbers have gaps; these values sit in the gaps or just past the end.
    for (std::uint8_t raw : {3, 9, 11, 19, 22, 255}) EXPECT_FALSE(AOAKVLDProtocol::frameTypeFromRawValue(raw)) << int(raw);
    EXPECT_FALSE(AOAKVLDProtocol::controlCommandFromRawValue(0));
    EXPECT_EQ(AOAKVLDProtocol::controlCommandFromRawValue(5), AOAKVLDProtocol::ControlCommand::seekForward);
    EXPECT_FALSE(AOAKVLDProtocol::controlCommandFromRawValue(6));
}

TEST(AOAKVLDProtocolTests, StreamProtocolTypeRawTexts) {
    EXPECT_EQ(fromRawValue<StreamProtocolType>("kvld"), StreamProtocolType::kvld);
    EXPECT_EQ(fromRawValue<StreamProtocolType>("mqrv"), StreamProtocolType::mqrv);
    EXPECT_FALSE(fromRawValue<StreamProtocolType>("KVLD"));
    EXPECT_EQ(rawValue(StreamProtocolType::mqrv), "mqrv");
}

TEST(AOAKVLDProtocolTests, AccessoryModeIds) {
    // The four accepted ids are not one range: 0x2D02 and 0x2D03 lie between them and are refused,
    // as are the neighbours 0x2CFF and 0x2D06.
    const std::pair<std::uint16_t, bool> products[] = {{0x2D00, true},  {0x2D01, true},  {0x2D02, false},
                                                       {0x2D03, false}, {0x2D04, true},  {0x2D05, true},
                                                       {0x2D06, false}, {0x2CFF, false}, {0x4EE7, false}};
    for (const auto& [product, accessory] : products) {
        EXPECT_EQ(AOAConstants::isAccessoryMode(0x18D1, product), accessory) << std::hex << product;
    }
    // An accessory product id under another vendor does not count.
    EXPECT_FALSE(AOAConstants::isAccessoryMode(0x04E8, 0x2D00));
}

}  // namespace
}  // namespace ulvano

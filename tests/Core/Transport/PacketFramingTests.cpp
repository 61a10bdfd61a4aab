/*
 * Pins the byte layout of two kinds of packet and the limits at which building or reading one is
 * refused. Frame packets are only built here, so their bytes are compared with literal arrays;
 * touch packets are built, parsed and sent through both in a round trip. Builders and parsers are
 * called as static functions with no shared state, and a refusal shows as an empty result, which
 * the tests check before they dereference it. Expected bytes are written out by hand, so a change
 * to the layout has to be repeated in these arrays.
 */
#include "Core/Transport/Network/PacketFraming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "Platform/Clock/Clock.h"

namespace ulvano {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Copies the half-open range [from, to). Nothing is bounds-checked, so the caller must know that
// `to` does not exceed the size.
ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to) {
    return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(PacketFramingTests, FramePacketOfAnH264PictureIsByteExact) {
    ByteVector payload(100);
    // The product is cut to eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, all 100 bytes
    // differ, and a shifted or swapped byte would show in the payload comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);

    auto packet = PacketFraming::makeFramePacket(payload, 1, 1920, 1080, 2, true);

    ASSERT_TRUE(packet);
    // 27 header bytes plus 100 of payload. This has to be an ASSERT, because the slices below
    // would run past the end of a shorter packet.
    ASSERT_EQ(packet->size(), 127u);
    EXPECT_EQ(slice(*packet, 0, 4), (ByteVector{'M', 'Q', 'R', 'V'}));
    // In order: packet type 1, the fifth argument (2), the key frame flag, then the length in four
    // bytes. The length counts the 16 bytes of timestamp, width and height as well as the payload:
    // 16 + 100 = 116 = 0x74.
    EXPECT_EQ(slice(*packet, 4, 11), (ByteVector{0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x74}));
    EXPECT_EQ(slice(*packet, 11, 19), (ByteVector{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(slice(*packet, 19, 23), (ByteVector{0x00, 0x00, 0x07, 0x80}));
    EXPECT_EQ(slice(*packet, 23, 27), (ByteVector{0x00, 0x00, 0x04, 0x38}));
    EXPECT_EQ(slice(*packet, 27, 127), payload);
    EXPECT_EQ(packet->capacity(), 127u) << "built in one allocation of its final size";
}

TEST(PacketFramingTests, EmptyPayloadGivesAHeaderWithLength16) {
    // Eight different timestamp bytes expose any mistake in byte order, which a small number such
    // as 1 would show only in part. Zero width and height are accepted; only the range of the
    // values is limited.
    auto packet = PacketFraming::makeFramePacket({}, 0x0102030405060708, 0, 0, 1, false);

    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, (ByteVector{'M', 'Q', 'R', 'V', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10,
                                   0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(PacketFramingTests, FrameHeaderIsThePacketsFirst27Bytes) {
    ByteVector payload{0xDE, 0xAD, 0xBE, 0xEF};
    auto packet = PacketFraming::makeFramePacket(payload, 123456789, 640, 480, 3, false);
    // The header is built from the payload's size alone, without its bytes. That size must match
    // the real payload, since it goes into the length field.
    auto header = PacketFraming::makeFrameHeader(payload.size(), 123456789, 640, 480, 3, false);

    ASSERT_TRUE(packet);
    ASSERT_TRUE(header);
    EXPECT_EQ(slice(*packet, 0, 27), ByteVector(header->begin(), header->end()));
}

TEST(PacketFramingTests, LargestFieldValuesAreWrittenInFull) {
    // 4294967279 is the largest payload that fits: with the 16 counted header bytes it gives
    // 4294967295, the highest value of the 32-bit length field.
    auto header = PacketFraming::makeFrameHeader(4294967279u, UINT64_MAX, 4294967295, 4294967295, 0xFF, true);

    ASSERT_TRUE(header);
    EXPECT_EQ(ByteVector(header->begin() + 4, header->end()),
              (ByteVector{0x01, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// One set of arguments for which no header may be made. Width and height are 64-bit so that a row
// can hold values the four-byte fields cannot.
struct RefusedFrame {
    const char* name;
    std::size_t payloadLength;
    std::int64_t width;
    std::int64_t height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedFrame. Without it a failure would print the struct's raw bytes.
void PrintTo(const RefusedFrame& frame, std::ostream* out) { *out << frame.name; }

class RefusedFrameTests : public ::testing::TestWithParam<RefusedFrame> {};

// Cut to 32 bits, a width of -1 would become 4294967295 and 4294967296 would become 0, both of
// which pass as ordinary values. Refusal is the only way to tell the caller.
TEST_P(RefusedFrameTests, NoHeaderIsWrittenWrapped) {
    const auto& c = GetParam();
    EXPECT_FALSE(PacketFraming::makeFrameHeader(c.payloadLength, 1, c.width, c.height, 2, true));
}

// 4294967280 is one above the largest payload, as adding 16 gives 2^32. The two rows near SIZE_MAX
// catch a check made after the addition: SIZE_MAX - 8 + 16 wraps round to 7, which looks like a
// valid length. The names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, RefusedFrameTests,
    ::testing::Values(RefusedFrame{"negativeWidth", 10, -1, 1080}, RefusedFrame{"negativeHeight", 10, 1920, -1},
                      RefusedFrame{"widthAbove32Bits", 10, 4294967296, 1080},
                      RefusedFrame{"heightAbove32Bits", 10, 1920, 4294967296},
                      RefusedFrame{"widthMinimum", 10, INT64_MIN, 1080},
                      RefusedFrame{"heightMaximum", 10, 1920, INT64_MAX},
                      RefusedFrame{"lengthFieldOverflow", 4294967280u, 1920, 1080},
                      RefusedFrame{"lengthNearSizeMax", SIZE_MAX - 8, 1920, 1080},
                      RefusedFrame{"lengthSizeMax", SIZE_MAX, 1920, 1080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketFramingTests, FramePacketRefusesWhatTheHeaderRefuses) {
    ByteVector payload(8, 0xAA);
    EXPECT_FALSE(PacketFraming::makeFramePacket(payload, 1, -1, 1080, 2, true));
    EXPECT_FALSE(PacketFraming::makeFramePacket(payload, 1, 1920, 4294967296, 2, true));
}

TEST(PacketFramingTests, TouchPayloadParsesToDownAtTheGivenPosition) {
    ByteVector payload{0x01, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x40, 0x00, 0x00};
    // The zero fill supplies deltaX, deltaY and pressure: one type byte and five four-byte floats
    // make 21.
    payload.resize(21, 0x00);

    // The payload carries no time, so the parser stamps the event itself. Reading the clock on
    // both sides brackets that stamp without needing an exact value.
    auto before = hostTimeNs();
    auto event = PacketFraming::parseTouchEvent(payload, "adb_X1");
    auto after = hostTimeNs();

    ASSERT_TRUE(event);
    EXPECT_EQ(event->deviceID, "adb_X1");
    EXPECT_EQ(event->type, TouchEventType::down);
    // Exact comparison is sound here, because 0.5 (0x3F000000) and 0.75 (0x3F400000) have no
    // rounding error in either float or double.
    EXPECT_EQ(event->normX, 0.5);
    EXPECT_EQ(event->normY, 0.75);
    EXPECT_EQ(event->deltaX, 0.0);
    EXPECT_EQ(event->deltaY, 0.0);
    EXPECT_EQ(event->pressure, 0.0);
    EXPECT_GE(event->timestampNs, before);
    EXPECT_LE(event->timestampNs, after);
}

TEST(PacketFramingTests, ShortOrUnknownTouchPayloadsGiveNothing) {
    // Each variant below differs from this valid payload in a single respect, so a refusal can
    // have only one cause: one byte too few, or a type just outside 1 to 5.
    ByteVector valid{0x02, 0x3F, 0x00, 0x00, 0x00};
    valid.resize(21, 0x00);

    ByteVector twentyBytes(valid.begin(), valid.begin() + 20);
    ByteVector typeZero = valid;
    typeZero[0] = 0;
    ByteVector typeSix = valid;
    typeSix[0] = 6;

    EXPECT_FALSE(PacketFraming::parseTouchEvent(twentyBytes, "d"));
    EXPECT_FALSE(PacketFraming::parseTouchEvent(typeZero, "d"));
    EXPECT_FALSE(PacketFraming::parseTouchEvent(typeSix, "d"));
    EXPECT_FALSE(PacketFraming::parseTouchEvent({}, "d"));
}

TEST(PacketFramingTests, BytesAfterTheTouchPayloadAreIgnored) {
    ByteVector buffer{0x03, 0x3F, 0x80, 0x00, 0x00};
    buffer.resize(21, 0x00);
    // The second resize keeps the 21 payload bytes and appends nine of 0xEE.
    buffer.resize(30, 0xEE);

    auto event = PacketFraming::parseTouchEvent(buffer, "d");

    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, TouchEventType::up);
    EXPECT_EQ(event->normX, 1.0);
}

TEST(PacketFramingTests, OffsetsCountFromTheStartOfTheGivenView) {
    auto packet = PacketFraming::makeTouchPacket({"x", TouchEventType::scroll, 0.25, 0.5, -3, 4, 1, 0});
    // Skips the nine header bytes: four of magic, one of type and four of length. The span doesn't
    // own its bytes, so `packet` has to outlive it.
    std::span<const std::uint8_t> payload(packet.data() + 9, 21);

    auto event = PacketFraming::parseTouchEvent(payload, "d");

    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, TouchEventType::scroll);
    EXPECT_EQ(event->deltaX, -3.0);
    EXPECT_EQ(event->deltaY, 4.0);
}

TEST(PacketFramingTests, NonFiniteTouchValuesPassThrough) {
    // normX +inf, normY -inf, deltaX NaN, deltaY 2.5 (out of 0...1), pressure -0.
    ByteVector payload{0x02, 0x7F, 0x80, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00, 0x7F, 0xC0, 0x00, 0x00,
                       0x40, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};

    auto event = PacketFraming::parseTouchEvent(payload, "d");

    ASSERT_TRUE(event);
    EXPECT_EQ(event->normX, std::numeric_limits<double>::infinity());
    EXPECT_EQ(event->normY, -std::numeric_limits<double>::infinity());
    // NaN compares unequal even to itself, so EXPECT_EQ could not pass here.
    EXPECT_TRUE(std::isnan(event->deltaX));
    EXPECT_EQ(event->deltaY, 2.5);
    // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(event->pressure));
}

TEST(PacketFramingTests, TouchPacketIsByteExact) {
    // Neither the device ID nor the timestamp 99 has a place in the 30 bytes.
    TouchInputEvent event{"ignored", TouchEventType::rightClick, 0.5, 0.75, -1.0, 2.0, 1.0, 99};

    auto packet = PacketFraming::makeTouchPacket(event);

    EXPECT_EQ(packet, (ByteVector{'M', 'Q', 'R', 'V', 0x02, 0x00, 0x00, 0x00, 0x15, 0x05,
                                  0x3F, 0x00, 0x00, 0x00, 0x3F, 0x40, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00,
                                  0x40, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}));
}

TEST(PacketFramingTests, TouchPacketRoundTripsAtSinglePrecision) {
    TouchInputEvent sent{"old", TouchEventType::moved, 0.1, 0.2, 0.3, -0.4, 0.9, 7};

    auto packet = PacketFraming::makeTouchPacket(sent);
    auto before = hostTimeNs();
    auto received = PacketFraming::parseTouchEvent(std::span(packet).subspan(9), "new");

    ASSERT_EQ(packet.size(), 30u);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type, TouchEventType::moved);
    // The wire holds floats, so 0.1 comes back as the double nearest to nothing finer than 0.1f.
    // Comparing with plain 0.1 would fail.
    EXPECT_EQ(received->normX, static_cast<double>(0.1f));
    EXPECT_EQ(received->normY, static_cast<double>(0.2f));
    EXPECT_EQ(received->deltaX, static_cast<double>(0.3f));
    EXPECT_EQ(received->deltaY, static_cast<double>(-0.4f));
    EXPECT_EQ(received->pressure, static_cast<double>(0.9f));
    EXPECT_EQ(received->deviceID, "new");
    EXPECT_GE(received->timestampNs, before);
}

TEST(PacketFramingTests, PacketTypeFromRawValue) {
    EXPECT_FALSE(packetTypeFromRawValue(0));
    EXPECT_FALSE(packetTypeFromRawValue(5));
    EXPECT_FALSE(packetTypeFromRawValue(255));
    EXPECT_EQ(packetTypeFromRawValue(1), PacketType::frameData);
    EXPECT_EQ(packetTypeFromRawValue(2), PacketType::touchEvent);
    EXPECT_EQ(packetTypeFromRawValue(3), PacketType::heartbeat);
    EXPECT_EQ(packetTypeFromRawValue(4), PacketType::configSync);
}

TEST(PacketFramingTests, MagicHeaderIsTheFourLettersMostSignificantFirst) {
    // Each letter is widened to 32 bits before it is shifted; the result is 0x4D515256.
    EXPECT_EQ(PacketFraming::magicHeader, (std::uint32_t{'M'} << 24) | (std::uint32_t{'Q'} << 16) |
                                              (std::uint32_t{'R'} << 8) | std::uint32_t{'V'});
}

TEST(PacketFramingTests, DeviceHeaderReadsTypeAndBigEndianLength) {
    // The length bytes 00 0F FF FF give 1048575. The tenth byte, 0xAB, lies past the header and
    // must not affect the result.
    ByteVector header{'M', 'Q', 'R', 'V', 0x07, 0x00, 0x0F, 0xFF, 0xFF, 0xAB};

    auto fields = PacketFraming::readDeviceHeader(header);

    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->type, 7) << "unknown types are still read, so the link can skip their payload";
    EXPECT_EQ(fields->length, 0xFFFFFu);
}

TEST(PacketFramingTests, DeviceHeaderOfATouchPacket) {
    auto packet = PacketFraming::makeTouchPacket({});
    auto fields = PacketFraming::readDeviceHeader(packet);

    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->type, rawValue(PacketType::touchEvent));
    EXPECT_EQ(fields->length, 21u);
}

TEST(PacketFramingTests, DeviceHeaderWithoutMagicOrTooShortGivesNothing) {
    EXPECT_FALSE(PacketFraming::readDeviceHeader(ByteVector{'M', 'Q', 'R', 'X', 2, 0, 0, 0, 21}));
    EXPECT_FALSE(PacketFraming::readDeviceHeader(ByteVector{'m', 'q', 'r', 'v', 2, 0, 0, 0, 21}));
    // Eight bytes, one short of the smallest header.
    EXPECT_FALSE(PacketFraming::readDeviceHeader(ByteVector{'M', 'Q', 'R', 'V', 2, 0, 0, 0}));
    EXPECT_FALSE(PacketFraming::readDeviceHeader({}));
}

TEST(PacketFramingTests, DeviceHeaderFormsOfTheLinks) {
    using Form = PacketFraming::DeviceHeaderForm;
    struct Case {
        const char* name;
        ByteVector bytes;
        Form form;
        std::optional<std::size_t> size;  // nothing: no header
        std::uint32_t length;
    };
    // With nineOrElevenByte the first length field decides: 00 00 01 00 is nonzero, so the header
    // ends after nine bytes with length 256, whereas four zero bytes mean that it runs to eleven.
    // If those last two bytes haven't arrived, there is no header yet, rather than one of length
    // 0. The elevenByte form reports length 0 even when the bytes there are nines.
    const std::vector<Case> cases{
        {"nine-byte form", {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 21}, Form::nineByte, 9, 21},
        {"zero length stays nine bytes on TCP", {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0, 21}, Form::nineByte, 9, 0},
        {"usbmuxd nine-byte", {'M', 'Q', 'R', 'V', 2, 0, 0, 1, 0}, Form::nineOrElevenByte, 9, 256},
        {"usbmuxd eleven-byte", {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0, 21}, Form::nineOrElevenByte, 11, 21},
        {"usbmuxd eleven-byte cut short", {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0}, Form::nineOrElevenByte,
         std::nullopt, 0},
        {"accessory form reads no length", {'M', 'Q', 'R', 'V', 2, 9, 9, 9, 9, 9, 9}, Form::elevenByte, 11, 0},
        {"accessory form needs eleven bytes", {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0}, Form::elevenByte,
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = PacketFraming::readDeviceHeader(c.bytes, c.form);
        ASSERT_EQ(header.has_value(), c.size.has_value());
        // Reached without a header only when the row expects none, so `*c.size` below is never
        // read from an empty optional. The length of such a row is not compared.
        if (!header) continue;
        EXPECT_EQ(header->type, 2);
        EXPECT_EQ(header->size, *c.size);
        EXPECT_EQ(header->length, c.length);
    }
}

}  // namespace
}  // namespace ulvano

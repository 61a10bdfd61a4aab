/*
 * Turns frames and touches into wire bytes and device bytes back into headers and touches, without
 * reading or writing any socket itself. A link puts the result of makeFrameHeader in front of its
 * payload; in the other direction it passes the received header to readDeviceHeader, then the
 * payload to parseTouchEvent. makeTouchPacket writes what those two read, so the three must change
 * together. Nothing is kept between calls, and refused input comes back as an empty optional.
 */
#include "Core/Transport/Network/PacketFraming.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "Platform/Clock/Clock.h"

namespace ulvano {

namespace {

static_assert(std::numeric_limits<float>::is_iec559, "the wire carries IEEE 754 single precision");

// Writes at `offset` and moves it on, so the order of calls is the order of fields. The width of
// UInt decides how many bytes go out, which is why callers cast first. `out` must already be large
// enough: nothing is checked or appended here.
template <class UInt, class Out>
void putBigEndian(Out& out, std::size_t& offset, UInt value) {
    for (std::size_t i = sizeof(UInt); i-- > 0;) out[offset++] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The caller makes sure that sizeof(UInt) bytes exist from `offset` on. The bytes 00 00 00 15 give
// 21.
template <class UInt>
UInt readBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    UInt value = 0;
    for (std::size_t i = 0; i < sizeof(UInt); ++i) value = static_cast<UInt>((value << 8) | bytes[offset + i]);
    return value;
}

// Must pass before a value is cast to 32 bits: 4294967296 would otherwise go out as 0. Zero is
// accepted.
bool fitsField(std::int64_t value) {
    return value >= 0 && static_cast<std::uint64_t>(value) <= PacketFraming::maxFieldValue;
}

}  // namespace

std::optional<PacketFraming::FrameHeader> PacketFraming::makeFrameHeader(std::size_t payloadLength,
                                                                         std::uint64_t timestampNs,
                                                                         std::int64_t width, std::int64_t height,
                                                                         std::uint8_t codecType, bool isKeyFrame) {
    if (!fitsField(width) || !fitsField(height)) return std::nullopt;
    // Compared without adding, so a length near the top of size_t cannot wrap.
    if (payloadLength > maxFieldValue - 16) return std::nullopt;

    // The fields below take 4 + 1 + 1 + 1 + 4 + 8 + 4 + 4 = 27 bytes and fill the array exactly;
    // another field needs a larger frameHeaderSize.
    FrameHeader header{};
    std::size_t offset = 0;
    for (auto letter : magicBytes) header[offset++] = letter;
    header[offset++] = rawValue(PacketType::frameData);
    header[offset++] = codecType;
    header[offset++] = isKeyFrame ? 1 : 0;
    // The 16 stands for the timestamp (8), width (4) and height (4) that follow the length: a
    // payload of 1000 bytes gives 1016, written 00 00 03 F8.
    putBigEndian(header, offset, static_cast<std::uint32_t>(payloadLength + 16));
    putBigEndian(header, offset, timestampNs);
    putBigEndian(header, offset, static_cast<std::uint32_t>(width));
    putBigEndian(header, offset, static_cast<std::uint32_t>(height));
    return header;
}

std::optional<std::vector<std::uint8_t>> PacketFraming::makeFramePacket(std::span<const std::uint8_t> data,
                                                                        std::uint64_t timestampNs,
                                                                        std::int64_t width, std::int64_t height,
                                                                        std::uint8_t codecType, bool isKeyFrame) {
    auto header = makeFrameHeader(data.size(), timestampNs, width, height, codecType, isKeyFrame);
    if (!header) return std::nullopt;
    std::vector<std::uint8_t> packet;
    packet.reserve(frameHeaderSize + data.size());
    packet.insert(packet.end(), header->begin(), header->end());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

std::vector<std::uint8_t> PacketFraming::makeTouchPacket(const TouchInputEvent& event) {
    std::vector<std::uint8_t> packet(deviceHeaderSize + touchPayloadSize);
    std::size_t offset = 0;
    for (auto letter : magicBytes) packet[offset++] = letter;
    packet[offset++] = rawValue(PacketType::touchEvent);
    putBigEndian(packet, offset, static_cast<std::uint32_t>(touchPayloadSize));
    packet[offset++] = rawValue(event.type);
    // This order fixes the offsets 1, 5, 9, 13 and 17 in parseTouchEvent. Narrowing to float
    // rounds, so 0.1 does not come back as exactly the same double, while 0.5 does.
    for (double value : {event.normX, event.normY, event.deltaX, event.deltaY, event.pressure})
        putBigEndian(packet, offset, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    return packet;
}

std::optional<TouchInputEvent> PacketFraming::parseTouchEvent(std::span<const std::uint8_t> data,
                                                              std::string deviceID) {
    // Covers every read below: the last value takes bytes 17 to 20.
    if (data.size() < touchPayloadSize) return std::nullopt;
    auto type = touchEventTypeFromRawValue(data[0]);
    if (!type) return std::nullopt;
    auto value = [&](std::size_t offset) -> double {
        return std::bit_cast<float>(readBigEndian<std::uint32_t>(data, offset));
    };
    TouchInputEvent event;
    event.deviceID = std::move(deviceID);
    event.type = *type;
    event.normX = value(1);
    event.normY = value(5);
    event.deltaX = value(9);
    event.deltaY = value(13);
    event.pressure = value(17);
    event.timestampNs = hostTimeNs();
    return event;
}

std::size_t PacketFraming::deviceHeaderSizeOf(std::span<const std::uint8_t> head, DeviceHeaderForm form) noexcept {
    switch (form) {
    case DeviceHeaderForm::nineByte: return deviceHeaderSize;
    case DeviceHeaderForm::elevenByte: return extendedDeviceHeaderSize;
    case DeviceHeaderForm::nineOrElevenByte: break;
    }
    // Too short to look at bytes 5 to 8, so the answer is the number of bytes needed to decide.
    if (head.size() < deviceHeaderSize) return deviceHeaderSize;
    // An 11-byte header with two zero bytes after the type and length 21 has 00 00 00 00 00 15
    // from byte 5, so bytes 5 to 8 are zero. A 9-byte header with length 21 has 00 00 00 15 there
    // and stays at 9.
    const bool zeroLength = head[5] == 0 && head[6] == 0 && head[7] == 0 && head[8] == 0;
    return zeroLength ? extendedDeviceHeaderSize : deviceHeaderSize;
}

std::optional<PacketFraming::DeviceHeader> PacketFraming::readDeviceHeader(std::span<const std::uint8_t> header,
                                                                           DeviceHeaderForm form) {
    if (header.size() < deviceHeaderSize || !startsWithMagic(header)) return std::nullopt;
    const std::size_t size = deviceHeaderSizeOf(header, form);
    if (header.size() < size) return std::nullopt;
    if (form == DeviceHeaderForm::elevenByte) return DeviceHeader{header[4], 0, size};
    // The length is the last field in both forms: byte 5 of 9, byte 7 of 11.
    const std::size_t lengthOffset = size - 4;
    return DeviceHeader{header[4], readBigEndian<std::uint32_t>(header, lengthOffset), size};
}

bool PacketFraming::startsWithMagic(std::span<const std::uint8_t> bytes) noexcept {
    // The size test comes first because std::equal reads four bytes from `bytes` unchecked.
    return bytes.size() >= magicBytes.size() && std::equal(magicBytes.begin(), magicBytes.end(), bytes.begin());
}

}  // namespace ulvano

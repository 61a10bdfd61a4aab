/*
 * Writes and reads the packets of a big-endian protocol: a fixed header followed by its payload.
 * The make functions all go through appendHeader, and parseHeader reads the same fields back at
 * fixed offsets, so the two must change together. A receiver calls parseHeader first and passes
 * its result to payload() with the same bytes. The functions keep no state; sequence numbers and
 * timestamps come from the caller.
 */
#include "Core/Transport/AOA/AOAKVLDProtocol.h"

#include <algorithm>
#include <array>

#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {
namespace {

template <class UInt>
void appendBigEndian(std::vector<std::uint8_t>& out, UInt value) {
    // Most significant byte first: a 32-bit 0x01020304 is appended as 01 02 03 04. The type of the
    // argument decides how many bytes are written. `i-- > 0` tests before it decrements, so the
    // unsigned index is 0 in the last round.
    for (std::size_t i = sizeof(UInt); i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class UInt>
UInt readBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    UInt value = 0;
    // The caller has to make sure that offset + sizeof(UInt) bytes exist; indexing a span is not
    // checked. 12 34 becomes 0x12, then 0x1234.
    for (std::size_t i = 0; i < sizeof(UInt); ++i) value = static_cast<UInt>((value << 8) | bytes[offset + i]);
    return value;
}

constexpr std::size_t headerBytes = static_cast<std::size_t>(AOAKVLDProtocol::headerSize);

void appendHeader(std::vector<std::uint8_t>& out, std::uint32_t seq, std::uint64_t timestampUs,
                  std::uint32_t payloadLen, AOAKVLDProtocol::CodecType codecType,
                  AOAKVLDProtocol::FrameType frameType) {
    // This order is the wire layout: seq at byte 4, timestamp at 8, payload length at 16, codec at
    // 20, frame type at 21 and two zero bytes at 22.
    appendBigEndian(out, AOAKVLDProtocol::magic);
    appendBigEndian(out, seq);
    appendBigEndian(out, timestampUs);
    appendBigEndian(out, payloadLen);
    out.push_back(rawValue(codecType));
    out.push_back(rawValue(frameType));
    appendBigEndian(out, std::uint16_t{0});
}

}  // namespace

std::optional<AOAKVLDProtocol::CodecType> AOAKVLDProtocol::codecTypeFromRawValue(std::uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<CodecType>(raw);
}

std::optional<AOAKVLDProtocol::FrameType> AOAKVLDProtocol::frameTypeFromRawValue(std::uint8_t raw) {
    // The accepted values have gaps, so they are listed one by one. A frame type without a case
    // here is read as pFrame by parseHeader.
    switch (raw) {
    case 0:
    case 1:
    case 2:
    case 10:
    case 20:
    case 21: return static_cast<FrameType>(raw);
    default: return std::nullopt;
    }
}

std::optional<AOAKVLDProtocol::ControlCommand> AOAKVLDProtocol::controlCommandFromRawValue(std::uint8_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<ControlCommand>(raw);
}

AOAKVLDProtocol::CodecType AOAKVLDProtocol::codecTypeFrom(std::uint8_t rawCodec) {
    // Takes the wire value of VideoCodecFormat, whereas codecTypeFromRawValue takes the codec byte
    // of this protocol. Whatever does not map to h265 becomes h264.
    return videoCodecFormatFromWireType(rawCodec) == VideoCodecFormat::h265 ? CodecType::h265 : CodecType::h264;
}

std::optional<std::vector<std::uint8_t>> AOAKVLDProtocol::makePacket(std::span<const std::uint8_t> payload,
                                                                     std::uint32_t seq, std::uint64_t timestampUs,
                                                                     CodecType codecType, FrameType frameType) {
    // The length field has 32 bits; a longer payload would be announced with a truncated length,
    // so no packet is made. 0xFFFFFFFF itself still fits.
    if (payload.size() > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> packet;
    packet.reserve(headerBytes + payload.size());
    appendHeader(packet, seq, timestampUs, static_cast<std::uint32_t>(payload.size()), codecType, frameType);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

std::optional<std::vector<std::uint8_t>> AOAKVLDProtocol::makeHeader(std::size_t payloadLength, std::uint32_t seq,
                                                                     std::uint64_t timestampUs, CodecType codecType,
                                                                     FrameType frameType) {
    if (payloadLength > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> header;
    header.reserve(headerBytes);
    // Announces payloadLength bytes without containing them; they have to follow the header in the
    // stream for the receiver to find the next packet.
    appendHeader(header, seq, timestampUs, static_cast<std::uint32_t>(payloadLength), codecType, frameType);
    return header;
}

std::vector<std::uint8_t> AOAKVLDProtocol::makeHeartbeatPacket(std::uint32_t seq, std::uint64_t timestampUs) {
    std::vector<std::uint8_t> packet;
    packet.reserve(headerBytes + 4);
    // The announced 4 bytes are the sequence number, repeated as payload below; the two must stay
    // in step. The codec field is filled with h264 although no video follows.
    appendHeader(packet, seq, timestampUs, 4, CodecType::h264, FrameType::heartbeat);
    appendBigEndian(packet, seq);
    return packet;
}

std::vector<std::uint8_t> AOAKVLDProtocol::makeCapsQueryPacket(std::uint32_t seq, std::uint64_t timestampUs) {
    std::vector<std::uint8_t> packet;
    packet.reserve(headerBytes);
    // Length 0: the query consists of the header alone.
    appendHeader(packet, seq, timestampUs, 0, CodecType::h264, FrameType::capabilities);
    return packet;
}

std::optional<AOAKVLDProtocol::Header> AOAKVLDProtocol::parseHeader(std::span<const std::uint8_t> data) {
    // Has to come before the reads below, which go up to byte 23. Data that is too short and data
    // with another magic both give nullopt, so the caller cannot tell them apart.
    if (data.size() < headerBytes) return std::nullopt;
    if (readBigEndian<std::uint32_t>(data, 0) != magic) return std::nullopt;
    Header header;
    header.magic = magic;
    header.seq = readBigEndian<std::uint32_t>(data, 4);
    header.sendTimestampUs = readBigEndian<std::uint64_t>(data, 8);
    header.payloadLen = readBigEndian<std::uint32_t>(data, 16);
    // An unknown codec or frame type falls back to a default instead of failing the parse, so
    // payloadLen can still be used to step over the packet.
    header.codecType = codecTypeFromRawValue(data[20]).value_or(CodecType::h264);
    header.frameType = frameTypeFromRawValue(data[21]).value_or(FrameType::pFrame);
    header.reserved = readBigEndian<std::uint16_t>(data, 22);
    return header;
}

// `data` must begin at the header, and the result is a view into it.
std::span<const std::uint8_t> AOAKVLDProtocol::payload(const Header& header, std::span<const std::uint8_t> data) {
    if (data.size() <= headerBytes) return {};
    const std::size_t available = data.size() - headerBytes;
    // Cut at whichever ends first. With payloadLen 100 and 60 bytes after the header the result
    // has 60, so a size below payloadLen means the payload is incomplete; bytes of a following
    // packet are left out.
    return data.subspan(headerBytes, std::min<std::size_t>(available, header.payloadLen));
}

}  // namespace ulvano

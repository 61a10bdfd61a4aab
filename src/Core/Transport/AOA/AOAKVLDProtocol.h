#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ulvano {

// The packet of the USB accessory link, in both directions: a 24-byte header, then the
// payload. Every multi-byte field is big-endian.
//
//   0  "KVLD"            16  u32 payloadLen (payload only)
//   4  u32 seq           20  codec tag
//   8  u64 sendTimestampUs  21  frame type   22  u16 reserved (0)
//
// Stateless; any thread may call it.
struct AOAKVLDProtocol {
    // "KVLD", most significant byte first.
    static constexpr std::uint32_t magic = 0x4B564C44;
    static constexpr std::int64_t headerSize = 24;

    // The codec tag of a video payload. There is no tag for JPEG: a JPEG picture goes out
    // under h264 (see from()).
    enum class CodecType : std::uint8_t {
        h264 = 0,
        h265 = 1,
        av1 = 2,
        vp9 = 3,
    };

    enum class FrameType : std::uint8_t {
        config = 0,
        keyFrame = 1,
        pFrame = 2,
        capabilities = 10,
        control = 20,
        heartbeat = 21,
    };

    // Playback commands from the device.
    enum class ControlCommand : std::uint8_t {
        play = 1,
        pause = 2,
        playPause = 3,
        seekBackward = 4,
        seekForward = 5,
    };

    struct Header {
        std::uint32_t magic = AOAKVLDProtocol::magic;
        std::uint32_t seq = 0;
        std::uint64_t sendTimestampUs = 0;
        std::uint32_t payloadLen = 0;
        CodecType codecType = CodecType::h264;
        FrameType frameType = FrameType::pFrame;
        std::uint16_t reserved = 0;
    };

    // 0...3 give a case, anything else nothing.
    static std::optional<CodecType> codecTypeFromRawValue(std::uint8_t raw);
    // 0, 1, 2, 10, 20, 21 give a case, anything else nothing.
    static std::optional<FrameType> frameTypeFromRawValue(std::uint8_t raw);
    // 1...5 give a case, anything else nothing.
    static std::optional<ControlCommand> controlCommandFromRawValue(std::uint8_t raw);

    // The tag for a frame's wire codec byte (1 JPEG, 2 H.264, 3 HEVC): 3 gives h265, every
    // other byte, JPEG's included, h264.
    static CodecType codecTypeFrom(std::uint8_t rawCodec);

    // One packet: the header with payloadLen = payload size and reserved 0, then the payload,
    // in one allocation of 24 + payload bytes. Nothing when the payload does not fit the u32
    // length field.
    static std::optional<std::vector<std::uint8_t>> makePacket(std::span<const std::uint8_t> payload, std::uint32_t seq,
                                                               std::uint64_t timestampUs, CodecType codecType,
                                                               FrameType frameType);
    // The 24-byte header of such a packet alone, for a writer that sends the payload from where
    // it lies; nothing when the payload does not fit the u32 length field.
    static std::optional<std::vector<std::uint8_t>> makeHeader(std::size_t payloadLength, std::uint32_t seq,
                                                               std::uint64_t timestampUs, CodecType codecType,
                                                               FrameType frameType);
    // The heartbeat: 28 bytes, the payload repeats seq (big-endian), tag h264.
    static std::vector<std::uint8_t> makeHeartbeatPacket(std::uint32_t seq, std::uint64_t timestampUs);
    // The capabilities query: the 24-byte header alone, tag h264.
    static std::vector<std::uint8_t> makeCapsQueryPacket(std::uint32_t seq, std::uint64_t timestampUs);

    // The header at the start of `data`; nothing for fewer than 24 bytes or another magic.
    // An unknown codec tag reads as h264 and an unknown frame type as pFrame. payloadLen is
    // not compared with the data: the caller cuts the payload at the end of what it has.
    static std::optional<Header> parseHeader(std::span<const std::uint8_t> data);

    // The payload that follows a parsed header in `data`: bytes 24 up to 24 + payloadLen,
    // cut at the end of `data`.
    static std::span<const std::uint8_t> payload(const Header& header, std::span<const std::uint8_t> data);
};

constexpr std::uint8_t rawValue(AOAKVLDProtocol::CodecType type) { return static_cast<std::uint8_t>(type); }
constexpr std::uint8_t rawValue(AOAKVLDProtocol::FrameType type) { return static_cast<std::uint8_t>(type); }
constexpr std::uint8_t rawValue(AOAKVLDProtocol::ControlCommand command) {
    return static_cast<std::uint8_t>(command);
}

}  // namespace ulvano

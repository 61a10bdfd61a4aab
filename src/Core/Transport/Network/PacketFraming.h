#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {

// The packet-type byte of frame and device packets.
enum class PacketType : std::uint8_t {
    frameData = 1,
    touchEvent = 2,
    heartbeat = 3,  // neither sent nor acted on
    configSync = 4,  // neither sent nor acted on
};

constexpr std::uint8_t rawValue(PacketType type) { return static_cast<std::uint8_t>(type); }

// 1...4 give a case; any other byte gives no value.
constexpr std::optional<PacketType> packetTypeFromRawValue(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<PacketType>(raw);
}

// The layouts of the two packet kinds that the TCP, adb and usbmuxd links carry. Every
// multi-byte field is big-endian; floating-point fields are IEEE 754 single precision.
//
// Frame packet (to the device), 27-byte header then the payload:
//   "MQRV", type 1, codec byte, key-frame byte (1/0), u32 length = payload + 16,
//   u64 timestamp (host-clock ns), u32 width, u32 height, payload.
// Device packet (from the device), 9-byte header then the payload:
//   "MQRV", type byte, u32 payload length. A touch payload is 21 bytes: the touch type,
//   then normX, normY, deltaX, deltaY, pressure as f32.
struct PacketFraming {
    // "MQRV", most significant byte first.
    static constexpr std::uint32_t magicHeader = 0x4D515256;
    static constexpr std::array<std::uint8_t, 4> magicBytes{'M', 'Q', 'R', 'V'};

    static constexpr std::size_t frameHeaderSize = 27;
    static constexpr std::size_t deviceHeaderSize = 9;
    static constexpr std::size_t touchPayloadSize = 21;
    // The largest value of the frame header's u32 fields (width, height, payload + 16).
    static constexpr std::uint64_t maxFieldValue = 0xFFFFFFFF;

    using FrameHeader = std::array<std::uint8_t, frameHeaderSize>;

    // The 27-byte header of a frame packet whose payload has `payloadLength` bytes; every link
    // writes it in front of the payload, so the payload is never copied. Nothing when width or
    // height lies outside 0...4294967295 or payloadLength + 16 exceeds 4294967295: such a
    // frame is not written, and no field is ever written wrapped.
    static std::optional<FrameHeader> makeFrameHeader(std::size_t payloadLength, std::uint64_t timestampNs,
                                                      std::int64_t width, std::int64_t height,
                                                      std::uint8_t codecType, bool isKeyFrame);

    // The whole frame packet, 27 + data.size() bytes in one allocation; nothing for the values
    // makeFrameHeader refuses.
    static std::optional<std::vector<std::uint8_t>> makeFramePacket(std::span<const std::uint8_t> data,
                                                                    std::uint64_t timestampNs,
                                                                    std::int64_t width, std::int64_t height,
                                                                    std::uint8_t codecType, bool isKeyFrame);

    // A 30-byte device packet: header with type 2 and length 21, then the touch payload. The
    // event's deviceID and timestampNs are not sent.
    static std::vector<std::uint8_t> makeTouchPacket(const TouchInputEvent& event);

    // The touch in a touch payload (header already removed); offsets count from data's first
    // byte, and bytes after the 21st are ignored. Nothing for fewer than 21 bytes or a touch
    // type outside 1...5. The values are not range-checked (infinities and NaN pass through);
    // the timestamp is the host clock at parsing.
    static std::optional<TouchInputEvent> parseTouchEvent(std::span<const std::uint8_t> data,
                                                          std::string deviceID);

    // The header forms of device packets. The 11-byte form carries two further bytes after the
    // type, its length field taking bytes 7 to 10.
    enum class DeviceHeaderForm {
        nineByte,          // adb and TCP links
        nineOrElevenByte,  // usbmuxd: the 11-byte form when bytes 5 to 8 are all zero
        elevenByte,        // USB accessory link, whose length field is not read
    };
    static constexpr std::size_t extendedDeviceHeaderSize = 11;

    // The fields of a device-packet header. The type is the raw byte: packets of unknown types
    // are still read (and discarded) by the links. `size` is the header's length on the wire.
    struct DeviceHeader {
        std::uint8_t type = 0;
        std::uint32_t length = 0;
        std::size_t size = deviceHeaderSize;
    };

    // How many bytes the header that starts with `head` (its first 9 bytes at least) has in
    // `form`: 9 or 11.
    static std::size_t deviceHeaderSizeOf(std::span<const std::uint8_t> head, DeviceHeaderForm form) noexcept;

    // Reads the device-packet header at the start of `header`: nothing when the magic is missing
    // or fewer bytes are given than the header has in `form` (see deviceHeaderSizeOf). In the
    // 11-byte-only form the length is 0: the link takes the payload from what follows.
    // Which lengths to accept is the link's choice.
    static std::optional<DeviceHeader> readDeviceHeader(std::span<const std::uint8_t> header,
                                                        DeviceHeaderForm form = DeviceHeaderForm::nineByte);

    // True when `bytes` starts with the four magic letters.
    static bool startsWithMagic(std::span<const std::uint8_t> bytes) noexcept;
};

}  // namespace ulvano

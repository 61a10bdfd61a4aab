#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Net/UnixStreamSocket.h"

namespace ulvano {

class USBMuxdPropertyList;

// The usbmuxd daemon's message format, shared by the device monitor, the usbmuxd link and the
// lockdown query: a 16-byte header of four little-endian u32 fields (length = body + 16,
// version 1, message type 8 for a property-list message, tag 1), then an XML property list.
struct USBMuxdMessage {
    static constexpr std::size_t headerSize = 16;
    static constexpr std::uint32_t version = 1;
    static constexpr std::uint32_t propertyListType = 8;
    static constexpr std::uint32_t tag = 1;
    // The largest body read; a header announcing more ends the exchange before anything is
    // allocated for it.
    static constexpr std::size_t maxBodySize = 0xFFFFF;

    static constexpr const char* clientName = "Ulvano";

    struct Header {
        std::uint32_t length = 0;  // body length + 16
        std::uint32_t version = 0;
        std::uint32_t messageType = 0;
        std::uint32_t tag = 0;
    };

    static Header readHeader(std::span<const std::uint8_t, headerSize> bytes);

    // Header and body in one buffer; nothing when the body cannot be serialised or is too large.
    static std::optional<std::vector<std::uint8_t>> make(const USBMuxdPropertyList& body);

    // "MessageType" = "Listen", "ClientVersionString", "ProgName".
    static std::optional<std::vector<std::uint8_t>> makeListen();
    // "MessageType" = "Connect", "ClientVersionString", "ProgName", "DeviceID", "PortNumber"
    // (the port in network byte order read back as a host integer).
    static std::optional<std::vector<std::uint8_t>> makeConnect(std::int64_t deviceID, std::uint16_t port);

    // The two bytes of the port swapped: 8282 becomes 23072, 62078 becomes 32498.
    static constexpr std::uint16_t swappedPort(std::uint16_t port) {
        return static_cast<std::uint16_t>(((port & 0xFF) << 8) | (port >> 8));
    }

    // How a Connect handshake ended.
    enum class ConnectOutcome {
        accepted,      // the socket now carries the device port's byte stream
        notSerialised, // the request could not be built
        sendFailed,    // the request was not written completely
        badHeader,     // the reply header did not arrive whole
        emptyPayload,  // the reply's length field is 16 or less
        rejected,      // the reply is too large, cut short, unreadable, or its "Number" is not 0
    };

    // Sends Connect on a socket already connected to the daemon and reads the reply, all
    // before the deadline.
    static ConnectOutcome connect(UnixStreamSocket& socket, std::int64_t deviceID, std::uint16_t port,
                                  UnixStreamSocket::Deadline deadline);
};

}  // namespace ulvano

/*
 * Builds the framed requests sent to the usbmuxd daemon and carries out the Connect handshake.
 * Each request starts from the same client dictionary, and make() serialises it and puts the
 * 16-byte header in front. connect() sends such a request, reads the reply in two steps, header
 * then body, and maps the result to a ConnectOutcome.
 */
#include "Core/Transport/USBMuxd/USBMuxdMessage.h"

#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"

namespace ulvano {
namespace {

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
    // Each byte is widened before shifting, as a high byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 3C 01 00 00 give 316.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

USBMuxdPropertyList clientDictionary(const char* messageType) {
    USBMuxdPropertyList body;
    body.setString("MessageType", messageType);
    body.setString("ClientVersionString", USBMuxdMessage::clientName);
    body.setString("ProgName", USBMuxdMessage::clientName);
    return body;
}

}  // namespace

USBMuxdMessage::Header USBMuxdMessage::readHeader(std::span<const std::uint8_t, headerSize> bytes) {
    return Header{readLittleEndian32(bytes.data()), readLittleEndian32(bytes.data() + 4),
                  readLittleEndian32(bytes.data() + 8), readLittleEndian32(bytes.data() + 12)};
}

std::optional<std::vector<std::uint8_t>> USBMuxdMessage::make(const USBMuxdPropertyList& body) {
    auto xml = body.toXML();
    // This limit also keeps the sum of body and header well within the 32-bit length field. A
    // 300-byte body is announced as 316.
    if (!xml || xml->size() > maxBodySize) return std::nullopt;
    std::vector<std::uint8_t> message;
    message.reserve(headerSize + xml->size());
    appendLittleEndian32(message, static_cast<std::uint32_t>(xml->size() + headerSize));
    appendLittleEndian32(message, version);
    appendLittleEndian32(message, propertyListType);
    appendLittleEndian32(message, tag);
    message.insert(message.end(), xml->begin(), xml->end());
    return message;
}

std::optional<std::vector<std::uint8_t>> USBMuxdMessage::makeListen() { return make(clientDictionary("Listen")); }

std::optional<std::vector<std::uint8_t>> USBMuxdMessage::makeConnect(std::int64_t deviceID, std::uint16_t port) {
    USBMuxdPropertyList body = clientDictionary("Connect");
    // The cast keeps the bit pattern, because setInteger() takes an unsigned value.
    body.setInteger("DeviceID", static_cast<std::uint64_t>(deviceID));
    body.setInteger("PortNumber", swappedPort(port));
    return make(body);
}

USBMuxdMessage::ConnectOutcome USBMuxdMessage::connect(UnixStreamSocket& socket, std::int64_t deviceID,
                                                       std::uint16_t port, UnixStreamSocket::Deadline deadline) {
    const auto request = makeConnect(deviceID, port);
    if (!request) return ConnectOutcome::notSerialised;
    if (!socket.writeAll(*request, deadline)) return ConnectOutcome::sendFailed;

    std::array<std::uint8_t, headerSize> headerBytes{};
    // Only the header is asked for, since the body's size is not known until its length field is
    // read.
    if (!socket.readExactly(headerBytes, deadline)) return ConnectOutcome::badHeader;
    const Header header = readHeader(headerBytes);
    // Must come before the subtraction: a length below 16 would wrap around to a huge unsigned
    // size.
    if (header.length <= headerSize) return ConnectOutcome::emptyPayload;
    const std::size_t bodySize = header.length - headerSize;
    if (bodySize > maxBodySize) return ConnectOutcome::rejected;

    std::vector<std::uint8_t> body(bodySize, 0);
    if (!socket.readExactly(body, deadline)) return ConnectOutcome::rejected;
    const auto reply = USBMuxdPropertyList::parse(body);
    if (!reply || reply->root().count() == 0) return ConnectOutcome::rejected;
    const auto number = reply->root().integer("Number");
    // A reply without an integer "Number" counts as rejected, so a missing result is never taken
    // for success.
    return number && *number == 0 ? ConnectOutcome::accepted : ConnectOutcome::rejected;
}

}  // namespace ulvano

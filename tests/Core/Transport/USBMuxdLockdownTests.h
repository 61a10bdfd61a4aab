/*
 * Builds lockdown replies and the Connect handler that sends them, so a test can pass well-formed
 * or broken bytes through the same exchange.
 */
#pragma once

// The device's lockdown service, played by the fake daemon's Connect handler.

#include <optional>
#include <string>

#include "USBMuxdFakeDaemon.h"

namespace ulvano::testing {

// The prefix is big-endian and counts only the body, unlike the usbmuxd header, which is
// little-endian and counts itself. A body of 300 bytes gets 00 00 01 2C.
inline ByteVector lockdownFrame(const std::string& xml) {
    const auto length = static_cast<std::uint32_t>(xml.size());
    ByteVector frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), xml.begin(), xml.end());
    return frame;
}

// Accepts the Connect, checks for a GetValue request, then sends `reply` as it stands.
inline FakeUSBMuxd::ConnectHandler lockdownAnswering(FakeUSBMuxd& daemon, ByteVector reply,
                                                      bool holdBeforeReply = false) {
    // The daemon is captured by reference, which holds because its destructor joins the handlers;
    // the reply is copied, since the caller's may be a temporary.
    return [&daemon, reply, holdBeforeReply](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
        peer->send(usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 0))));
        const auto length = peer->read(4);
        if (!length) return;
        const std::uint32_t size = (std::uint32_t{(*length)[0]} << 24) | (std::uint32_t{(*length)[1]} << 16) |
                                   (std::uint32_t{(*length)[2]} << 8) | (*length)[3];
        const auto body = peer->read(size);
        if (!body) return;
        const auto request = USBMuxdPropertyList::parse(*body);
        // A request that differs gets no reply. The daemon still holds the peer, so the connection
        // stays open and the query runs into its time-out.
        if (!request || request->root().string("Request") != "GetValue" ||
            request->root().string("Label") != "Ulvano" || request->root().count() != 2)
            return;
        if (holdBeforeReply) daemon.holdUntilReleased();
        peer->send(reply);
        // Only the sending side is closed: a short reply then ends in end-of-stream, while the
        // wait below can still see the query close its end.
        peer->finishSending();
        peer->waitForClose();
    };
}

inline ByteVector deviceValues(const std::string& entries) {
    return lockdownFrame(plistDict("<key>Value</key><dict>" + entries + "</dict>"));
}

}  // namespace ulvano::testing

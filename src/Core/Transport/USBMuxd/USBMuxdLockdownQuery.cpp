/*
 * Fetches a device's name, product type and system version with one blocking exchange over a
 * socket of its own. query() connects to the daemon, has USBMuxdMessage::connect turn that socket
 * into a tunnel to the lockdown port, then sends a length-prefixed property list and parses the
 * reply. One deadline bounds the steps together. A Cancellation shared with another thread holds a
 * pointer to the socket between attach() and detach(), and its mutex guards both that pointer and
 * the flag.
 */
#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"

#include <array>
#include <vector>

#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"
#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"
#include "Platform/Net/UnixStreamSocket.h"

namespace ulvano {

void USBMuxdLockdownQuery::Cancellation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Shuts down without closing, since query() still owns the socket. Holding the mutex makes
    // detach() wait, so the socket cannot be destroyed during this call.
    if (socket_) socket_->shutdown();
}

bool USBMuxdLockdownQuery::Cancellation::attach(UnixStreamSocket& socket) {
    std::lock_guard lock(mutex_);
    // The flag is never reset, so a cancel() that came before the socket existed still stops this
    // query and later ones.
    if (cancelled_) return false;
    socket_ = &socket;
    return true;
}

void USBMuxdLockdownQuery::Cancellation::detach() {
    std::lock_guard lock(mutex_);
    socket_ = nullptr;
}

bool USBMuxdLockdownQuery::Cancellation::isCancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<USBMuxdLockdownQuery::DeviceInfo> USBMuxdLockdownQuery::query(std::int64_t usbmuxdDeviceID,
                                                                            Cancellation* cancellation) {
    // A fixed point in time, not a time-out per step: if connecting takes 2 of the 5 seconds, 3
    // are left for everything after it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // The socket closes exactly once, when it goes out of scope, whichever way this ends.
    std::optional<UnixStreamSocket> socket;
    try {
        socket.emplace();
    } catch (const Error&) {
        return std::nullopt;
    }
    // On refusal nothing was attached, so returning before detachOnExit exists is correct.
    if (cancellation && !cancellation->attach(*socket)) return std::nullopt;
    // Declared after the socket: the cancellation lets go of it before it closes.
    struct Detach {
        Cancellation* cancellation;
        ~Detach() {
            if (cancellation) cancellation->detach();
        }
    } const detachOnExit{cancellation};
    try {
        socket->connect(UnixStreamSocket::daemonSocketPath(), deadline);
    } catch (const Error& error) {
        Log::error("[USBMuxdLockdownQuery] ⚠️ Failed to connect to usbmuxd (errno=%d: %s)", error.code,
                   error.message.c_str());
        return std::nullopt;
    }
    // A shutdown before the connection was made did nothing: look once more now that it is.
    if (cancellation && cancellation->isCancelled()) return std::nullopt;
    if (USBMuxdMessage::connect(*socket, usbmuxdDeviceID, lockdownPort, deadline) !=
        USBMuxdMessage::ConnectOutcome::accepted)
        return std::nullopt;

    // From here the socket is the lockdown service's byte stream: u32 big-endian length, body.
    USBMuxdPropertyList request;
    request.setString("Request", "GetValue");
    request.setString("Label", USBMuxdMessage::clientName);
    const auto body = request.toXML();
    if (!body) return std::nullopt;
    std::vector<std::uint8_t> message;
    message.reserve(4 + body->size());
    const auto length = static_cast<std::uint32_t>(body->size());
    // Most significant byte first, unlike the daemon's own header: a 300-byte body is announced as
    // 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<std::uint8_t>(length >> shift));
    message.insert(message.end(), body->begin(), body->end());
    if (!socket->writeAll(message, deadline)) return std::nullopt;

    std::array<std::uint8_t, 4> lengthBytes{};
    if (!socket->readExactly(lengthBytes, deadline)) return std::nullopt;
    const std::uint32_t replyLength = (static_cast<std::uint32_t>(lengthBytes[0]) << 24) |
                                      (static_cast<std::uint32_t>(lengthBytes[1]) << 16) |
                                      (static_cast<std::uint32_t>(lengthBytes[2]) << 8) | lengthBytes[3];
    // The length comes from the other side, so it is checked before it sizes the buffer.
    if (replyLength < 1 || replyLength > maxReplyLength) return std::nullopt;
    std::vector<std::uint8_t> replyBytes(replyLength, 0);
    if (!socket->readExactly(replyBytes, deadline)) return std::nullopt;

    const auto reply = USBMuxdPropertyList::parse(replyBytes);
    if (!reply || reply->root().count() == 0) return std::nullopt;
    const auto values = reply->root().dictionary("Value");
    if (!values) return std::nullopt;
    // The values are copied out as strings here, because the nodes only borrow from reply, which
    // ends with this function.
    return DeviceInfo{values->string("DeviceName").value_or("iPad"), values->string("ProductType").value_or(""),
                      values->string("ProductVersion").value_or("")};
}

}  // namespace ulvano

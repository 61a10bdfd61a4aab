#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"

#include <array>
#include <vector>

#include "Core/Transport/Network/PacketFraming.h"
#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"
#include "Platform/Net/UnixStreamSocket.h"

namespace ulvano {
namespace {

std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

}  // namespace

USBMuxdTransporter::USBMuxdTransporter(std::string deviceID, std::int64_t usbmuxdDeviceID, std::uint16_t targetPort)
    : deviceID_(std::move(deviceID)), usbmuxdDeviceID_(usbmuxdDeviceID), targetPort_(targetPort) {}

std::shared_ptr<UnixStreamSocket> USBMuxdTransporter::endTunnel() {
    std::lock_guard lock(tunnelMutex_);
    ++generation_;
    isRunning_ = false;
    isConnected_ = false;
    isSendingLoopRunning_ = false;
    return std::move(socket_);
}

USBMuxdTransporter::~USBMuxdTransporter() {
    // Wakes a blocked read or write before the receive thread is joined.
    if (auto socket = endTunnel()) socket->shutdown();
    queue_.stop();
    std::lock_guard lock(threadMutex_);
    if (receiveThread_.joinable()) {
        if (receiveThread_.get_id() == std::this_thread::get_id()) receiveThread_.detach();
        else receiveThread_.join();
    }
}

void USBMuxdTransporter::report(DeviceConnectionState state) {
    if (auto receiver = delegate()) receiver->didChangeState(*this, state);
}

bool USBMuxdTransporter::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(tunnelMutex_);
    return generation == generation_ && socket_ != nullptr;
}

std::shared_ptr<UnixStreamSocket> USBMuxdTransporter::openTunnel() {
    const auto deadline = std::chrono::steady_clock::now() + handshakeTimeout;
    std::shared_ptr<UnixStreamSocket> socket;
    try {
        socket = std::make_shared<UnixStreamSocket>();
    } catch (const Error&) {
        throw Error(errorDomain, -1, "Failed to create unix socket");
    }
    try {
        socket->connect(UnixStreamSocket::daemonSocketPath(), deadline);
    } catch (const Error& error) {
        Log::error("[USBMuxdTransporter] ❌ Cannot connect to /var/run/usbmuxd: errno=%d (%s)", error.code,
                   error.message.c_str());
        throw Error(errorDomain, -2,
                    "无法连接到 usbmuxd (errno: " + std::to_string(error.code) + ", " + error.message +
                        ")。请检查 usbmuxd 守护进程是否在运行及其套接字的访问权限。");
    }
    // Every failure below closes the socket as it goes out of scope.
    switch (USBMuxdMessage::connect(*socket, usbmuxdDeviceID_, targetPort_, deadline)) {
        case USBMuxdMessage::ConnectOutcome::accepted: return socket;
        case USBMuxdMessage::ConnectOutcome::notSerialised:
            throw Error(errorDomain, -3, "Failed to send Connect handshake");
        case USBMuxdMessage::ConnectOutcome::sendFailed:
            throw Error(errorDomain, -3, "Failed to send Connect handshake");
        case USBMuxdMessage::ConnectOutcome::badHeader: throw Error(errorDomain, -4, "Invalid response from usbmuxd");
        case USBMuxdMessage::ConnectOutcome::emptyPayload:
            throw Error(errorDomain, -5, "Empty payload in usbmuxd response");
        case USBMuxdMessage::ConnectOutcome::rejected: break;
    }
    throw Error(errorDomain, -7, "usbmuxd Connect rejected. Please ensure Ulvano is open on iOS.");
}

Task<void> USBMuxdTransporter::start() {
    stop();
    // The blocking socket calls never run on the caller's thread (often the main thread).
    co_await WorkerPool::shared().schedule();
    auto socket = openTunnel();

    // The previous tunnel's receive thread was woken by stop(); it ends without touching
    // anything of the new tunnel.
    {
        std::lock_guard lock(threadMutex_);
        if (receiveThread_.joinable()) receiveThread_.join();
    }
    std::uint64_t generation;
    {
        std::lock_guard lock(tunnelMutex_);
        generation = ++generation_;
        socket_ = socket;
    }
    frameQueue_.reset();
    isRunning_ = true;
    isConnected_ = true;
    report(DeviceConnectionState::streaming);
    {
        std::lock_guard lock(threadMutex_);
        receiveThread_ = std::thread([this, socket, generation] {
            setCurrentThreadName("com.ulvano.usbmuxd.receive");
            receiveLoop(socket, generation);
        });
    }
    startSendingLoop();
}

void USBMuxdTransporter::stop() {
    const auto socket = endTunnel();
    frameQueue_.clear();
    // Wakes a blocked read or write; the descriptor closes once its last holder lets go, so a
    // call still running on it never reaches a reused descriptor.
    if (socket) socket->shutdown();
    report(DeviceConnectionState::online);
}

void USBMuxdTransporter::stopTunnel(std::uint64_t generation) {
    {
        std::lock_guard lock(tunnelMutex_);
        if (generation != generation_) return;  // already stopped, or a newer tunnel runs
    }
    stop();
}

void USBMuxdTransporter::scheduleStopOnMain(std::uint64_t generation) {
    try {
        postToMain([weak = weak_from_this(), generation] {
            if (auto self = weak.lock()) self->stopTunnel(generation);
        });
    } catch (const std::logic_error&) {
        stopTunnel(generation);  // no main queue (shutting down): stop here
    }
}

void USBMuxdTransporter::sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                                   std::uint8_t codecType, bool isKeyFrame) {
    if (!isConnected_.load()) {
        frameQueue_.markLost();
        return;
    }
    frameQueue_.push({std::move(data), timestampNs, width, height, codecType, isKeyFrame});
    if (!isSendingLoopRunning_.load()) startSendingLoop();
}

void USBMuxdTransporter::startSendingLoop() {
    std::uint64_t generation;
    {
        std::lock_guard lock(tunnelMutex_);
        if (!isConnected_.load() || !socket_) return;
        bool expected = false;
        if (!isSendingLoopRunning_.compare_exchange_strong(expected, true)) return;
        generation = generation_;
    }
    // The queue is stopped and joined by the destructor, so `this` outlives every job.
    queue_.post([this, generation] { sendNextQueuedFrame(generation); });
}

void USBMuxdTransporter::sendNextQueuedFrame(std::uint64_t generation) {
    std::shared_ptr<UnixStreamSocket> socket;
    {
        std::lock_guard lock(tunnelMutex_);
        // A chain of an ended tunnel leaves the flag alone: it may belong to a newer chain.
        if (generation != generation_) return;
        socket = socket_;
    }
    auto item = socket && isConnected_.load() ? frameQueue_.pop() : std::nullopt;
    if (!item) {
        isSendingLoopRunning_ = false;
        // A frame queued between the empty pop and clearing the flag would otherwise wait
        // for the next frame.
        if (frameQueue_.count() > 0) startSendingLoop();
        return;
    }
    const auto payload = view(item->data);
    const auto header = PacketFraming::makeFrameHeader(payload.size(), item->timestampNs, item->width, item->height,
                                                       item->codecType, item->isKeyFrame);
    if (!header) {
        // Out of the header's range: never written, so the pictures after it are undecodable.
        frameQueue_.markLost();
    } else if (!socket->writeAll(*header) || !socket->writeAll(payload)) {
        frameQueue_.markLost();
        stopTunnel(generation);
        return;
    }
    queue_.post([this, generation] { sendNextQueuedFrame(generation); });
}

void USBMuxdTransporter::receiveLoop(std::shared_ptr<UnixStreamSocket> socket, std::uint64_t generation) {
    std::array<std::uint8_t, PacketFraming::deviceHeaderSize> header{};
    const auto endOfStream = [&] {
        // The device side closed, erred or cut a packet short: stop, unless this tunnel has
        // already ended.
        if (isCurrent(generation)) scheduleStopOnMain(generation);
    };
    while (isCurrent(generation)) {
        if (!socket->readExactly(header)) return endOfStream();
        if (!PacketFraming::startsWithMagic(header)) continue;  // no resynchronisation
        const std::uint8_t type = header[4];
        std::uint32_t length;
        if (header[5] != 0 || header[6] != 0 || header[7] != 0 || header[8] != 0) {
            length = readBigEndian32(header.data() + 5);
        } else {
            // The 11-byte form: the length field covers bytes 7 to 10.
            std::array<std::uint8_t, 2> extension{};
            if (!socket->readExactly(extension)) return endOfStream();
            const std::array<std::uint8_t, 4> field{header[7], header[8], extension[0], extension[1]};
            length = readBigEndian32(field.data());
        }
        if (length == 0 || length > maxPayloadLength) continue;  // dropped unread
        std::vector<std::uint8_t> payload(length, 0);
        if (!socket->readExactly(payload)) return endOfStream();
        if (type != rawValue(PacketType::touchEvent)) continue;
        const auto event = PacketFraming::parseTouchEvent(payload, deviceID_);
        if (!event) continue;
        // Not logged here: the injection writes the touch's one line.
        if (auto receiver = delegate()) receiver->didReceiveTouchEvent(*this, *event);
    }
}

}  // namespace ulvano

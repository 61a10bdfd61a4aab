#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"
#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace ulvano {

class UnixStreamSocket;

// The link to an iPhone or iPad: a tunnel through the usbmuxd daemon to a TCP port on the
// device (8282, where the companion client listens). Frames go out as frame packets; device
// packets come back with the 9-byte or the 11-byte header, and touches reach the delegate.
//
// Threads: start() does its blocking socket work on the worker pool; the send loop runs on
// `queue` ("com.ulvano.transport.usbmuxd"); each tunnel has its own receive thread. All three
// hold the tunnel's socket through a shared_ptr, and each tunnel carries a generation number:
// stop() shuts the socket down (waking a blocked read or write) and ends the generation, the
// descriptor closes when the last holder lets go, and nothing belonging to an ended
// generation (a late stop, a send chain, a receive thread) touches a newer tunnel.
//
// Owned through a shared_ptr (the receive thread's stop request holds it weakly); the
// destructor ends the tunnel and joins its threads.
class USBMuxdTransporter final : public FrameTransporter, public std::enable_shared_from_this<USBMuxdTransporter> {
public:
    using FrameTransporter::sendFrame;

    static constexpr const char* errorDomain = "USBMuxd";
    static constexpr const char* queueLabel = "com.ulvano.transport.usbmuxd";
    // Connecting to the daemon and the Connect handshake end by then; the tunnel itself has
    // no time-out (a device may stay quiet for long).
    static constexpr std::chrono::seconds handshakeTimeout{5};
    // Device packets with a longer payload are dropped unread.
    static constexpr std::uint32_t maxPayloadLength = 0xFFFFF;

    USBMuxdTransporter(std::string deviceID, std::int64_t usbmuxdDeviceID, std::uint16_t targetPort);
    ~USBMuxdTransporter() override;

    const std::string& deviceID() const override { return deviceID_; }
    std::int64_t usbmuxdDeviceID() const { return usbmuxdDeviceID_; }
    std::uint16_t targetPort() const { return targetPort_; }
    bool isConnected() const override { return isConnected_.load(); }

    // Opens the tunnel. Throws Error("USBMuxd", -1/-2/-3/-4/-5/-7, ...).
    Task<void> start() override;
    // Ends the tunnel, drops queued frames and reports online. Safe in any state.
    void stop() override;
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                   std::uint8_t codecType, bool isKeyFrame) override;
    bool wantsKeyFrame() const override { return frameQueue_.wantsKeyFrame(); }
    bool asksForKeyFrame() const override { return frameQueue_.asksForKeyFrame(); }
    void markFramesMissed() override { frameQueue_.markMissed(); }
    // A frame already waits behind the one being written: the next would wait too.
    bool isBackedUp() const override { return isConnected_.load() && frameQueue_.count() > 0; }

private:
    // Ends the running tunnel's generation and takes its socket; the caller shuts the socket down.
    std::shared_ptr<UnixStreamSocket> endTunnel();
    // The blocking part of start(): the connected socket, or the link's error.
    std::shared_ptr<UnixStreamSocket> openTunnel();
    void startSendingLoop();
    void sendNextQueuedFrame(std::uint64_t generation);
    void receiveLoop(std::shared_ptr<UnixStreamSocket> socket, std::uint64_t generation);
    // Stops the link when `generation` is still the current tunnel.
    void stopTunnel(std::uint64_t generation);
    void scheduleStopOnMain(std::uint64_t generation);
    bool isCurrent(std::uint64_t generation) const;
    void report(DeviceConnectionState state);

    const std::string deviceID_;
    const std::int64_t usbmuxdDeviceID_;
    const std::uint16_t targetPort_;

    mutable std::mutex tunnelMutex_;
    std::shared_ptr<UnixStreamSocket> socket_;  // the current tunnel; null when closed
    std::uint64_t generation_ = 0;              // bumped by every start and stop

    KeyFrameGatedQueue frameQueue_{2};
    std::atomic<bool> isSendingLoopRunning_{false};
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isConnected_{false};

    std::mutex threadMutex_;
    std::thread receiveThread_;
    SerialQueue queue_{queueLabel};
};

}  // namespace ulvano

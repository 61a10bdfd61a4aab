#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Core/Transport/AOA/StreamProtocolType.h"
#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"
#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Usb/UsbHost.h"

namespace ulvano {

// The link to an Android device in USB accessory mode. It claims the device's accessory
// interface and drives its two bulk endpoints itself: frames go out as KVLD packets (or the
// 27-byte frame packet in mqrv framing) with a heartbeat every second and one capabilities
// query per start; the device sends back its capabilities document, control commands and
// touches.
//
// Threads: the send loop ("com.ulvano.aoa.send") is the only writer on the OUT endpoint;
// heartbeats and the capabilities query are made on "com.ulvano.aoa.control" and handed to
// it. The read loop ("com.ulvano.aoa.read") is the only reader. Closing cancels the transfers
// under way, joins both loops, and only then releases the interface, so no lock is ever held
// across a transfer and stopping never waits out a blocked write.
//
// The link gives up and reports offline when the device has gone (a transfer says so), after
// ten frame writes, three heartbeat writes or three reads failed in a row.
class AOAUSBTransporter final : public FrameTransporter {
public:
    using FrameTransporter::sendFrame;

    static constexpr const char* errorDomain = "AOAUSBTransporter";
    static constexpr int openFailedCode = -1;

    static constexpr std::chrono::milliseconds writeTimeout{1000};
    // A read wakes this often to see whether the link still runs; closing cancels it anyway.
    static constexpr std::chrono::milliseconds readTimeout{1000};
    static constexpr std::chrono::milliseconds heartbeatInterval{1000};
    static constexpr std::size_t readBufferSize = 16384;
    // A frame packet's first write: a whole number of USB packets at every speed (64, 512 and
    // 1024 bytes), so that it ends no transfer on the device's side.
    static constexpr std::size_t leadBytes = 1024;
    static constexpr int maxFrameWriteFailures = 10;
    static constexpr int maxHeartbeatFailures = 3;
    static constexpr int maxReadFailures = 3;

    // Uses the system's USB host.
    AOAUSBTransporter(std::string deviceID, StreamProtocolType protocolType);
    AOAUSBTransporter(std::string deviceID, StreamProtocolType protocolType, std::shared_ptr<UsbHost> host);
    // Closes the link without reporting.
    ~AOAUSBTransporter() override;

    const std::string& deviceID() const override { return deviceID_; }
    bool isConnected() const override { return isConnected_.load(); }

    StreamProtocolType protocolType() const { return protocolType_.load(); }
    void setProtocolType(StreamProtocolType type) { protocolType_.store(type); }

    // Opens the accessory interface (on the link's control queue, since it blocks briefly on
    // USB; the caller resumes there) and starts the loops. Throws Error("AOAUSBTransporter", -1, "Failed to open AOA Accessory
    // USB Bulk Interface.") when no accessory interface with a bulk IN and OUT pair could be
    // claimed, and the POSIX error ECANCELED when stop() or another start() came before the
    // open. A second start reopens from scratch.
    Task<void> start() override;
    // Closes the link and reports online.
    void stop() override;
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                   std::uint8_t codecType, bool isKeyFrame) override;
    bool wantsKeyFrame() const override { return frameQueue_.wantsKeyFrame(); }
    bool asksForKeyFrame() const override { return frameQueue_.asksForKeyFrame(); }
    void markFramesMissed() override { frameQueue_.markMissed(); }
    // A frame already waits behind the one being written: the next would wait too.
    bool isBackedUp() const override { return isConnected_.load() && frameQueue_.count() > 0; }

    // Hands one capabilities query to the send loop; start() does this in kvld framing.
    void queryDeviceCapabilities();

private:
    // The claimed interface of an opened device.
    struct OpenInterface {
        std::unique_ptr<UsbDeviceHandle> handle;
        std::uint8_t interfaceNumber = 0;
        std::uint8_t bulkIn = 0;
        std::uint8_t bulkOut = 0;
    };

    // A heartbeat or capabilities query waiting for the send loop.
    struct ControlPacket {
        std::vector<std::uint8_t> bytes;
        bool isHeartbeat = false;
    };

    bool openAccessoryInterface();
    // Claims `interface` when it has a bulk IN and OUT pair; gives their addresses (IN, OUT).
    std::optional<std::pair<std::uint8_t, std::uint8_t>> claimAOAInterface(UsbDeviceHandle& handle,
                                                                           const UsbInterfaceInfo& interface);
    // Needs lifecycleMutex_. Stops the heartbeat, ends and joins both loops, then releases
    // the interface. Never called from a loop.
    void cleanupResources();
    void startSendingLoop();
    void startReceivingLoop();
    void startHeartbeat();
    void heartbeatTick();
    // What the send loop counts across packets.
    struct SendCounters {
        int frameFailures = 0;  // consecutive
        int heartbeatFailures = 0;  // consecutive
        std::int64_t sentFrames = 0;
    };
    // Whether the send loop goes on after one of its steps.
    enum class SendStep { next, stop };

    void sendingLoop(std::uint64_t generation, OpenInterface& link);
    // The oldest waiting heartbeat or capabilities query, if any.
    std::optional<ControlPacket> takeControlPacket();
    SendStep writeControlPacket(std::uint64_t generation, OpenInterface& link, const ControlPacket& packet,
                                SendCounters& counters);
    // The first write of a frame: the header in the link's framing followed by the first
    // `copiedPayload` payload bytes, up to a whole number of USB packets.
    struct FrameLead {
        std::vector<std::uint8_t> bytes;
        std::size_t copiedPayload = 0;
    };
    // Nothing when no header can carry the frame's values.
    std::optional<FrameLead> makeFrameLead(const KeyFrameGatedQueue::QueueItem& item,
                                                           StreamProtocolType framing,
                                                           std::span<const std::uint8_t> payload);
    SendStep writeFrame(std::uint64_t generation, OpenInterface& link, const KeyFrameGatedQueue::QueueItem& item,
                        SendCounters& counters);
    void receivingLoop(std::uint64_t generation, OpenInterface& link);
    void parseIncomingPacket(std::span<const std::uint8_t> data);
    // Waits until a frame or a control packet is due or the loop is to end.
    void waitForWork();
    // Needs writeLock_; call wakeSendingLoop() after letting it go.
    void pushControlPacketLocked(ControlPacket packet);
    void wakeSendingLoop();
    std::uint32_t takeSequenceNumber();
    // Called by a loop that found the link dead: stops both loops at once and has the
    // control queue close the link and report offline (a loop cannot join itself).
    void giveUp(std::uint64_t generation, OpenInterface& link, const char* reason);

    const std::string deviceID_;
    std::atomic<StreamProtocolType> protocolType_;
    std::shared_ptr<UsbHost> host_;

    std::atomic<bool> isConnected_{false};
    std::atomic<bool> isSendingLoopRunning_{false};
    std::atomic<bool> isReading_{false};

    // Serialises start, stop and closing; never taken by the loops.
    std::mutex lifecycleMutex_;
    std::uint64_t generation_ = 0;  // one per start; guarded by lifecycleMutex_
    // Raised by every start() and stop() call: a start() that finds it changed once its turn on
    // the control queue comes was overtaken.
    std::atomic<std::uint64_t> lifecycleRequests_{0};
    std::atomic<std::uint64_t> gaveUpGeneration_{0};
    std::unique_ptr<OpenInterface> interface_;  // set before the loops start, reset after they end

    // Guards the sequence counter and the control packets; never held across a transfer.
    std::mutex writeLock_;
    std::uint32_t sequenceNumber_ = 0;
    std::deque<ControlPacket> controlPackets_;

    // Taken before writeLock_ when both are needed (the send loop's wait), never after it.
    std::mutex wakeMutex_;
    std::condition_variable wake_;

    KeyFrameGatedQueue frameQueue_{2};
    std::atomic<bool> jpegNoted_{false};

    std::thread sendThread_;
    std::thread readThread_;
    SerialQueue controlQueue_{"com.ulvano.aoa.control"};
    std::unique_ptr<Timer> heartbeatTimer_;  // guarded by lifecycleMutex_
};

}  // namespace ulvano

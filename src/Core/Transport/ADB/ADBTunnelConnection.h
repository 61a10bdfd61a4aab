#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Core/Transport/ADB/ADBProcessManager.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Core/Transport/Protocols/FrameTransporter.h"

namespace ulvano {

// The link to an Android device over USB debugging: an adb port forward from a local TCP port
// to the device application's port, and a TCP link to the local end that does the rest. The
// tunnel is that inner link's delegate and passes its reports on as its own.
//
// Every start() asks adb for a forward from a local port of adb's choosing ("tcp:0"), so two
// attached devices never share a local port; stop(), or the end of the link (the phone closed
// it), removes that forward again.
//
// Created through create() and owned by a shared_ptr, since the inner link holds it weakly.
class ADBTunnelConnection final : public FrameTransporter,
                                  public FrameTransporterDelegate,
                                  public std::enable_shared_from_this<ADBTunnelConnection> {
    struct Passkey {};

public:
    using FrameTransporter::sendFrame;

    static constexpr std::string_view errorDomain = "ADBTunnelConnection";
    // An end of stream this soon after connecting means nothing listens on the device.
    static constexpr std::chrono::milliseconds refusalWindow{500};

    // `adb` runs the forward commands and must outlive the tunnel.
    static std::shared_ptr<ADBTunnelConnection> create(std::string deviceID, std::uint16_t remotePort,
                                                       ADBProcessManager& adb = ADBProcessManager::shared());

    ADBTunnelConnection(Passkey, std::string deviceID, std::uint16_t remotePort, ADBProcessManager& adb);
    // Removes the forward if the owner did not stop the tunnel.
    ~ADBTunnelConnection() override;

    const std::string& deviceID() const override { return deviceID_; }
    std::uint16_t remotePort() const { return remotePort_; }
    // The local port of the current forward; 0 while there is none.
    std::uint16_t localPort() const;
    bool isConnected() const override;

    // Stops what an earlier start() opened, sets up the forward and starts the inner link.
    // Returns once the link is ready. Throws the adb process manager's error when the forward
    // fails, Error("ADBTunnelConnection", -1, ...) when adb names no local port, and the inner
    // link's error (ECONNREFUSED when nothing listens on the device) otherwise, after removing
    // the forward it made.
    Task<void> start() override;
    // Stops the inner link and removes the forward, without waiting for adb.
    void stop() override;
    // Exactly the inner link's behaviour; discarded while there is none.
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                   std::uint8_t codecType, bool isKeyFrame) override;
    bool wantsKeyFrame() const override;
    bool asksForKeyFrame() const override;
    void markFramesMissed() override;
    bool isBackedUp() const override;

    // Reports of the current inner link, passed on with the tunnel as the reporting link.
    void didChangeState(FrameTransporter& transporter, DeviceConnectionState state) override;
    void didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& event) override;
    void didFailWithError(FrameTransporter& transporter, const Error& error) override;

    // The port that `adb forward tcp:0 ...` printed on a line of its own, also after the lines
    // adb prints while starting its server; nothing when it names none.
    static std::optional<std::uint16_t> parseForwardedPort(std::string_view output);

private:
    std::shared_ptr<TCPSocketTransporter> innerLink() const;
    std::shared_ptr<FrameTransporterDelegate> relayTarget(const FrameTransporter& reporter) const;
    void removeForward(std::uint16_t port);

    const std::string deviceID_;
    const std::uint16_t remotePort_;
    ADBProcessManager& adb_;

    mutable std::mutex mutex_;
    // Raised by every start() and stop(): a start() that finds it changed was overtaken.
    std::uint64_t generation_ = 0;
    // The inner link of the latest start(); kept after stop() so its `offline` still reaches
    // the delegate, and replaced by the next start(), whose reports are the only ones relayed.
    std::shared_ptr<TCPSocketTransporter> inner_;
    std::uint16_t forwardedPort_ = 0;
};

}  // namespace ulvano

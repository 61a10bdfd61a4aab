#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"
#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace ulvano {

// The link of a plain TCP client: connects to a device application listening on a TCP port,
// writes frame packets to it one at a time and reads device packets (9-byte header) back,
// turning touch payloads into reports. Used directly for the network placeholder device and,
// through an adb port forward, by every adb tunnel.
//
// Everything the connection does (connect, reads, writes, reports) runs on the link's own
// serial queue "com.ulvano.transport.tcp". Each start() opens a new connection with a new
// generation number: completions and reports of an earlier connection are dropped once a
// later stop() or start() has been called, so they never act on the next one.
//
// Created through create() and owned by a shared_ptr, since completions hold it weakly.
class TCPSocketTransporter final : public FrameTransporter,
                                   public std::enable_shared_from_this<TCPSocketTransporter> {
    struct Passkey {};
    struct Connection;

public:
    using FrameTransporter::sendFrame;

    struct Options {
        // How long start() waits for the connection before failing with ETIMEDOUT.
        std::chrono::milliseconds startTimeLimit{5000};
        // A peer that ends the stream this soon after accepting counts as a refusal
        // (ECONNREFUSED), and the link counts as ready only once it has lasted this long. An
        // adb forward accepts on our side even when nothing listens on the device and then
        // closes at once; zero for a direct connection, which is ready as soon as it connects.
        std::chrono::milliseconds refusalWindow{0};
    };

    static std::shared_ptr<TCPSocketTransporter> create(std::string deviceID, std::string host, std::uint16_t port,
                                                        Options options);
    static std::shared_ptr<TCPSocketTransporter> create(std::string deviceID, std::string host, std::uint16_t port) {
        return create(std::move(deviceID), std::move(host), port, Options{});
    }

    TCPSocketTransporter(Passkey, std::string deviceID, std::string host, std::uint16_t port, Options options);
    ~TCPSocketTransporter() override;

    const std::string& deviceID() const override { return deviceID_; }
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    // True from the moment the connection is ready until it fails or stop() is called.
    bool isConnected() const override { return isConnected_.load(); }

    // Stops any previous connection, then connects. Returns once the connection is ready.
    // Throws the platform's error (domain "POSIX") when the peer refuses (ECONNREFUSED, also
    // for a peer that accepts and at once closes within the refusal window), when the
    // connection cannot be made, when it is not ready within the start time limit (ETIMEDOUT),
    // or when stop() is called meanwhile (ECANCELED). A failure is also reported to the
    // delegate as `offline` followed by the error.
    Task<void> start() override;
    // Closes the connection and drops queued frames at once; when a connection existed and
    // had not failed, one `offline` report follows on the link's queue unless the link has
    // been started again by then.
    void stop() override;
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                   std::uint8_t codecType, bool isKeyFrame) override;
    bool wantsKeyFrame() const override { return frames_.wantsKeyFrame(); }
    bool asksForKeyFrame() const override { return frames_.asksForKeyFrame(); }
    void markFramesMissed() override { frames_.markMissed(); }
    // The kernel holds the most unsent bytes the link allows (TCP_NOTSENT_LOWAT): a frame
    // handed over now would wait behind them.
    bool isBackedUp() const override;

    // The error reported when the peer ends the stream of a connection that was ready.
    static Error peerClosedError();

private:
    using Ptr = std::shared_ptr<Connection>;

    void open(Ptr connection);
    void connected(const Ptr& connection);
    void becomeReady(const Ptr& connection);
    void fail(const Ptr& connection, const Error& error);
    void close(std::uint64_t startsAtStop);
    void readHeader(const Ptr& connection);
    void readPayload(const Ptr& connection, std::uint8_t type, std::uint32_t length);
    void readFailed(const Ptr& connection, const std::error_code& error);
    void startSendingLoop();
    void sendNextQueuedFrame(std::uint64_t generation);
    bool isCurrent(const Ptr& connection) const;

    void reportState(DeviceConnectionState state);
    void reportError(const Error& error);

    // Declared first so it is destroyed last: the sockets below belong to its io_context.
    std::unique_ptr<SerialQueue> queue_;
    const std::string deviceID_;
    const std::string host_;
    const std::uint16_t port_;
    const Options options_;
    KeyFrameGatedQueue frames_{2};
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> isSendingLoopRunning_{false};
    // The ready connection's socket for isBackedUp() on other threads; -1 when none.
    std::atomic<int> sendSocket_{-1};
    // Raised by every start() and stop(); a connection is current while its number is the latest.
    std::atomic<std::uint64_t> generation_{0};
    // Counts start() calls: stop()'s `offline` report is dropped once a later start() has begun.
    std::atomic<std::uint64_t> starts_{0};
    // The live connection; touched only on queue_.
    Ptr connection_;
};

}  // namespace ulvano

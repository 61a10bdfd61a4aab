#pragma once

// Real loopback peers and a recording delegate for the tests of the TCP-based links.

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Support/TaskFailure.h"

namespace ulvano::testing {

// Everything a link reports, in order, with a way to wait for what a test expects.
class RecordingDelegate final : public FrameTransporterDelegate {
public:
    struct Event {
        enum class Kind { state, touch, error };
        Kind kind = Kind::state;
        const FrameTransporter* from = nullptr;
        DeviceConnectionState state = DeviceConnectionState::online;
        TouchInputEvent touch;
        std::optional<Error> error;
    };

    // Events are filled member by member: GCC 12 at -O3 takes a braced list with an empty touch
    // for a read of its uninitialised text.
    static Event eventOf(Event::Kind kind, const FrameTransporter& from) {
        Event event;
        event.kind = kind;
        event.from = &from;
        return event;
    }
    void didChangeState(FrameTransporter& transporter, DeviceConnectionState state) override {
        Event event = eventOf(Event::Kind::state, transporter);
        event.state = state;
        add(std::move(event));
    }
    void didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& touch) override {
        Event event = eventOf(Event::Kind::touch, transporter);
        event.touch = touch;
        add(std::move(event));
    }
    void didFailWithError(FrameTransporter& transporter, const Error& error) override {
        Event event = eventOf(Event::Kind::error, transporter);
        event.error = error;
        add(std::move(event));
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<DeviceConnectionState> states() const {
        std::vector<DeviceConnectionState> result;
        for (const auto& event : events())
            if (event.kind == Event::Kind::state) result.push_back(event.state);
        return result;
    }
    std::vector<TouchInputEvent> touches() const {
        std::vector<TouchInputEvent> result;
        for (const auto& event : events())
            if (event.kind == Event::Kind::touch) result.push_back(event.touch);
        return result;
    }
    std::vector<Error> errors() const {
        std::vector<Error> result;
        for (const auto& event : events())
            if (event.kind == Event::Kind::error) result.push_back(*event.error);
        return result;
    }

    // Waits until `done` holds for the events so far; false if it never does within a generous
    // bound (a hang guard, not a measure of speed).
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(events_); });
    }
    bool waitForStates(std::size_t count) const {
        return waitFor([count](const std::vector<Event>& events) {
            std::size_t n = 0;
            for (const auto& event : events) n += event.kind == Event::Kind::state;
            return n >= count;
        });
    }
    bool waitForTouches(std::size_t count) const {
        return waitFor([count](const std::vector<Event>& events) {
            std::size_t n = 0;
            for (const auto& event : events) n += event.kind == Event::Kind::touch;
            return n >= count;
        });
    }

private:
    void add(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// A device application stand-in on 127.0.0.1 with a port of the kernel's choice. Its sockets
// are blocking and used from one thread at a time.
class TcpLoopbackPeer {
public:
    explicit TcpLoopbackPeer(int backlog = asio::socket_base::max_listen_connections) : acceptor_(io_) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen(backlog);
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    asio::io_context& io() { return io_; }
    asio::ip::tcp::socket accept() { return acceptor_.accept(); }
    void closeListener() { acceptor_.close(); }
    // The listening socket, for a shutdown() that ends an accept() waiting on another thread.
    int listenerHandle() { return acceptor_.native_handle(); }

    // A port on which nothing listens any more.
    static std::uint16_t unusedPort() {
        TcpLoopbackPeer peer;
        return peer.port();
    }

    struct FramePacket {
        std::uint8_t type = 0, codec = 0, keyFrame = 0;
        std::uint32_t length = 0;
        std::uint64_t timestamp = 0;
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> payload;
    };

    // The next frame packet, checked field by field; nothing at the end of the stream (also
    // within a packet cut short by a closing link).
    static std::optional<FramePacket> readFramePacket(asio::ip::tcp::socket& socket) {
        std::uint8_t header[27];
        std::error_code error;
        if (asio::read(socket, asio::buffer(header), error) != sizeof header) return std::nullopt;
        EXPECT_EQ(std::memcmp(header, "MQRV", 4), 0);
        FramePacket packet;
        packet.type = header[4];
        packet.codec = header[5];
        packet.keyFrame = header[6];
        packet.length = static_cast<std::uint32_t>(bigEndian(header + 7, 4));
        packet.timestamp = bigEndian(header + 11, 8);
        packet.width = static_cast<std::uint32_t>(bigEndian(header + 19, 4));
        packet.height = static_cast<std::uint32_t>(bigEndian(header + 23, 4));
        EXPECT_EQ(packet.type, 1);
        EXPECT_GE(packet.length, 16u);
        packet.payload.resize(packet.length - 16);
        if (asio::read(socket, asio::buffer(packet.payload), error) != packet.payload.size()) return std::nullopt;
        return packet;
    }

    static std::vector<std::uint8_t> deviceHeader(std::uint8_t type, std::uint32_t length, const char* magic = "MQRV") {
        std::vector<std::uint8_t> bytes(magic, magic + 4);
        bytes.push_back(type);
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        return bytes;
    }
    static std::vector<std::uint8_t> devicePacket(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
        auto bytes = deviceHeader(type, static_cast<std::uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
    static std::vector<std::uint8_t> touchPayload(std::uint8_t touchType, float x, float y, float dx = 0,
                                                  float dy = 0) {
        std::vector<std::uint8_t> bytes{touchType};
        for (float value : {x, y, dx, dy, 0.0f}) {
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
        return bytes;
    }
    static std::vector<std::uint8_t> touchPacket(std::uint8_t touchType, float x, float y, float dx = 0,
                                                 float dy = 0) {
        return devicePacket(2, touchPayload(touchType, x, y, dx, dy));
    }
    static void write(asio::ip::tcp::socket& socket, const std::vector<std::uint8_t>& bytes) {
        asio::write(socket, asio::buffer(bytes));
    }

    // The bytes written on `socket` (IPv4 loopback) that its other end has not read yet: what
    // waits in this end's send queue and in the other end's receive queue, as the kernel
    // lists them in /proc/net/tcp; none once both are empty.
    static std::size_t unreadByOtherEnd(const asio::ip::tcp::socket& socket) {
        const unsigned local = socket.local_endpoint().port(), remote = socket.remote_endpoint().port();
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        std::size_t unread = 0;
        while (std::getline(table, line)) {
            unsigned slot, localIp, localPort, remoteIp, remotePort, state;
            unsigned long sendQueue, receiveQueue;
            if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &localIp, &localPort, &remoteIp,
                            &remotePort, &state, &sendQueue, &receiveQueue) != 8)
                continue;
            if (localPort == local && remotePort == remote) unread += sendQueue;
            if (localPort == remote && remotePort == local) unread += receiveQueue;
        }
        return unread;
    }

    static std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
        return value;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

}  // namespace ulvano::testing

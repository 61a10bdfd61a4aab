#pragma once

// An in-process stand-in for the usbmuxd daemon on a temporary UNIX socket, which the code
// under test finds through USBMUXD_SOCKET_ADDRESS. It answers Listen, hands Connect requests
// to the test, and lets the test act as the device at the far end of a tunnel.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"
#include "Support/TempFolder.h"

namespace ulvano::testing {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// XML property-list text around the given dictionary entries.
inline std::string plistDict(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
           entries + "</dict></plist>";
}
inline std::string stringEntry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}
inline std::string integerEntry(const std::string& key, long long value) {
    return "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>";
}
// A dictionary entry holding `depth` arrays nested in one another.
inline std::string nestedEntry(std::size_t depth) {
    std::string text = "<key>Deep</key>";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text;
}

inline void appendLittleEndian32(ByteVector& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A usbmuxd header with the given length field (version 1, type 8, tag 1).
inline ByteVector usbmuxdHeader(std::uint32_t length) {
    ByteVector header;
    appendLittleEndian32(header, length);
    appendLittleEndian32(header, 1);
    appendLittleEndian32(header, 8);
    appendLittleEndian32(header, 1);
    return header;
}

// Header and body of a usbmuxd message.
inline ByteVector usbmuxdMessage(const std::string& xml) {
    ByteVector message = usbmuxdHeader(static_cast<std::uint32_t>(xml.size() + 16));
    message.insert(message.end(), xml.begin(), xml.end());
    return message;
}

// One end of a connection accepted by the fake daemon.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(const ByteVector& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::optional<ByteVector> read(std::size_t count) {
        ByteVector bytes(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::recv(fd_, bytes.data() + done, count - done, 0);
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }
    // True once the other side has closed its end (reads until then, discarding).
    bool waitForClose() {
        std::uint8_t scratch[512];
        for (;;) {
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }
    // One usbmuxd message: header then body.
    std::optional<USBMuxdPropertyList> readMessage() {
        const auto header = read(16);
        if (!header) return std::nullopt;
        std::uint32_t length = 0;
        std::memcpy(&length, header->data(), 4);
        if (length <= 16 || length > 16 + USBMuxdPropertyList::maxBodySize) return std::nullopt;
        const auto body = read(length - 16);
        if (!body) return std::nullopt;
        return USBMuxdPropertyList::parse(*body);
    }
    void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
    // Ends this side's sending; the other side reads end-of-stream after what was sent.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

private:
    int fd_;
};

struct ConnectRequest {
    std::int64_t deviceID = 0;
    std::int64_t portNumber = 0;
    std::string progName;
    std::string clientVersion;
};

class FakeUSBMuxd {
public:
    // Runs on the connection's own thread after the Connect request was read.
    using ConnectHandler = std::function<void(const std::shared_ptr<Peer>&, const ConnectRequest&)>;

    FakeUSBMuxd() {
        path_ = (directory_ / "usbmuxd").string();
        ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path_).c_str(), 1);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0)
            std::abort();
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeUSBMuxd() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Wake accept() with a connection of our own.
        const int waker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
        acceptThread_.join();
        ::close(waker);
        ::close(listenFd_);
        std::vector<std::thread> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& peer : allPeers_) peer->shutdown();
            handlers = std::move(handlers_);
        }
        releaseHeld();
        for (auto& handler : handlers) handler.join();
    }

    const std::string& path() const { return path_; }

    // What to do with a Connect; by default it is accepted and the tunnel handed to the test.
    void setConnectHandler(ConnectHandler handler) {
        std::lock_guard lock(mutex_);
        connectHandler_ = std::move(handler);
    }

    // Accepts the Connect and queues its tunnel for waitForTunnel().
    void acceptTunnel(const std::shared_ptr<Peer>& peer) {
        peer->send(usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 0))));
        std::lock_guard lock(mutex_);
        tunnels_.push_back(peer);
        changed_.notify_all();
    }

    // The next Listen connection, or null after ten seconds.
    std::shared_ptr<Peer> waitForListener() { return waitFor(listeners_); }
    std::shared_ptr<Peer> waitForTunnel() { return waitFor(tunnels_); }

    int listenCount() const {
        std::lock_guard lock(mutex_);
        return listenCount_;
    }
    std::vector<ConnectRequest> connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    // Waits until `count` Connect requests have arrived (ten seconds at most).
    bool waitForConnects(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return connects_.size() >= count; });
    }

    // Lets a handler block until the test releases it.
    void holdUntilReleased() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || stopping_; });
    }
    bool waitForHeld(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
    }
    void releaseHeld() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<Peer> waitFor(std::deque<std::shared_ptr<Peer>>& queue) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); })) return nullptr;
        auto peer = queue.front();
        queue.pop_front();
        return peer;
    }

    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            auto peer = std::make_shared<Peer>(fd);
            allPeers_.push_back(peer);
            handlers_.emplace_back([this, peer] { serve(peer); });
        }
    }

    void serve(const std::shared_ptr<Peer>& peer) {
        const auto request = peer->readMessage();
        if (!request) return;
        const auto root = request->root();
        const auto type = root.string("MessageType").value_or("");
        if (type == "Listen") {
            peer->send(usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 0))));
            std::lock_guard lock(mutex_);
            ++listenCount_;
            listeners_.push_back(peer);
            changed_.notify_all();
        } else if (type == "Connect") {
            ConnectRequest connect{root.integer("DeviceID").value_or(-1), root.integer("PortNumber").value_or(-1),
                                   root.string("ProgName").value_or(""), root.string("ClientVersionString").value_or("")};
            ConnectHandler handler;
            {
                std::lock_guard lock(mutex_);
                connects_.push_back(connect);
                changed_.notify_all();
                handler = connectHandler_;
            }
            if (handler) handler(peer, connect);
            else acceptTunnel(peer);
        }
    }

    TempFolder directory_{"ulvano-usbmuxd"};
    std::string path_;
    int listenFd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    int held_ = 0;
    int listenCount_ = 0;
    std::vector<ConnectRequest> connects_;
    ConnectHandler connectHandler_;
    std::deque<std::shared_ptr<Peer>> listeners_;
    std::deque<std::shared_ptr<Peer>> tunnels_;
    std::vector<std::shared_ptr<Peer>> allPeers_;
    std::vector<std::thread> handlers_;
    std::thread acceptThread_;
};

// The error a task ends with, caught on the thread the task ends on: the exception never
// crosses threads, only the Error value does.
inline Task<std::optional<Error>> failureOf(Task<void> task) {
    try {
        co_await task;
    } catch (const Error& error) {
        co_return error;
    }
    co_return std::nullopt;
}

}  // namespace ulvano::testing

#pragma once

// A phone as the application sees it, without a phone: an adb that lists one device and
// forwards every port to a receiver on the loopback interface.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

namespace ulvano::testing {

// A phone's end of a link on the loopback interface: takes one connection and counts what
// arrives until the link closes; it can also send on that connection and hang up.
class LoopbackDevice {
public:
    LoopbackDevice() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback interface");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            // Closed by the destructor only, so a send() racing the end never meets a reused fd.
            peer_.store(peer);
            connected_.store(true);
            char buffer[65536];
            while (true) {
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                received_.fetch_add(static_cast<std::size_t>(n));
            }
            closed_.store(true);
        });
    }
    ~LoopbackDevice() {
        hangUp();
        if (thread_.joinable()) thread_.join();
        if (peer_.load() >= 0) ::close(peer_.load());
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    bool connected() const { return connected_.load(); }
    std::size_t received() const { return received_.load(); }
    bool closed() const { return closed_.load(); }

    // Writes all of `bytes` to the application; false once the link is gone (or not there yet).
    bool send(std::span<const std::uint8_t> bytes) const {
        const int peer = peer_.load();
        if (peer < 0) return false;
        while (!bytes.empty()) {
            const ssize_t n = ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ends the link as a phone that is unplugged does, and takes no further connection.
    void hangUp() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int peer = peer_.load(); peer >= 0) ::shutdown(peer, SHUT_RDWR);
    }

private:
    int listener_ = -1;
    std::atomic<int> peer_{-1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> connected_{false}, closed_{false};
    std::atomic<std::size_t> received_{0};
};

// An adb that knows one phone, whose forwards all lead to `port` on the loopback interface.
// Each device listing first counts itself in the file "listings" beside it; while a file
// "miss" is there, that listing leaves the phone out (a busy adb server) and removes the file.
inline std::filesystem::path writeFakeAdb(const std::filesystem::path& folder, std::uint16_t port) {
    const auto path = folder / "adb";
    std::ofstream(path) << "#!/bin/sh\n"
                           "dir='" << folder.string() << "'\n"
                           "case \"$*\" in\n"
                           "  'devices -l')\n"
                           "    n=$(cat \"$dir/listings\" 2>/dev/null || echo 0)\n"
                           "    echo $((n + 1)) > \"$dir/listings.new\" && mv \"$dir/listings.new\" \"$dir/listings\"\n"
                           "    if [ -e \"$dir/miss\" ]; then\n"
                           "      printf 'List of devices attached\\n\\n'\n"
                           "      rm -f \"$dir/miss\"\n"
                           "    else\n"
                           "      printf 'List of devices attached\\nSER01 device model:Loopback_Phone "
                           "device:loop transport_id:1\\n\\n'\n"
                           "    fi ;;\n"
                           "  *'forward tcp:0'*) echo "
                        << port
                        << " ;;\n"
                           "esac\n"
                           "exit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// How many device listings the fake adb in `folder` has answered.
inline int adbListings(const std::filesystem::path& folder) {
    int count = 0;
    std::ifstream(folder / "listings") >> count;
    return count;
}

}  // namespace ulvano::testing

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ulvano {

// A blocking UNIX-domain stream socket, the road to the usbmuxd daemon.
//
// Reads and writes always move the whole buffer: short reads and writes are continued and
// EINTR is retried, so a caller never sees half a header or leaves half a packet behind.
// Sends never raise SIGPIPE (a peer that has gone away gives EPIPE instead).
//
// One thread may read while another writes, and shutdown() may be called from any thread to
// wake both; the descriptor itself is closed only by the destructor, so it is never reused
// while a call on it is still running elsewhere. Owners that share the socket between threads
// share it through a shared_ptr.
class UnixStreamSocket final {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // How a read or write ended.
    struct IoResult {
        std::size_t transferred = 0;  // bytes moved before it ended
        int errorNumber = 0;          // 0 when the peer closed its end; ETIMEDOUT past the deadline
        bool complete = false;        // the whole buffer was moved
        explicit operator bool() const noexcept { return complete; }
    };

    static constexpr const char* defaultDaemonPath = "/var/run/usbmuxd";

    // The daemon's socket: the path of USBMUXD_SOCKET_ADDRESS when it reads "UNIX:/path",
    // else /var/run/usbmuxd (other forms, such as a TCP address, are not served here).
    static std::string daemonSocketPath();

    // Creates the socket (close-on-exec). Throws Error::posix when the system refuses.
    UnixStreamSocket();
    ~UnixStreamSocket();
    UnixStreamSocket(const UnixStreamSocket&) = delete;
    UnixStreamSocket& operator=(const UnixStreamSocket&) = delete;

    // Connects to `path`. Throws Error::posix: ENAMETOOLONG for a path that does not fit the
    // address, EINVAL for an empty one or one holding a NUL byte, ETIMEDOUT past the deadline,
    // or connect's own errno.
    void connect(const std::string& path, Deadline deadline = std::nullopt);

    // Fills `buffer` completely unless the peer closes, an error occurs or the deadline passes.
    IoResult readExactly(std::span<std::uint8_t> buffer, Deadline deadline = std::nullopt);
    // Sends all of `data` unless the peer has gone, an error occurs or the deadline passes.
    IoResult writeAll(std::span<const std::uint8_t> data, Deadline deadline = std::nullopt);

    // Ends both directions: blocked reads return end-of-stream and writes fail. Idempotent,
    // safe from any thread.
    void shutdown() noexcept;

    int descriptor() const noexcept { return fd_; }

private:
    // Waits until the socket is ready for `events` or the deadline passes; errno-style result.
    int waitReady(short events, const Deadline& deadline) const;

    const int fd_;
};

}  // namespace ulvano

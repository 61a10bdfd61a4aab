/*
 * Moves whole buffers over one UNIX stream descriptor by repeating the system call until every
 * byte is through or an error, a closed peer or the deadline ends it. Without a deadline the calls
 * simply block; with one, waitReady() polls first and the transfer itself is made non-blocking,
 * while connect() uses a temporary send time-out instead. Deadlines are points in time, so the
 * partial transfers of one read or write share a single budget.
 */
#include "Platform/Net/UnixStreamSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Base/Error.h"

namespace ulvano {
namespace {

// Throwing here means that a constructed socket always holds a valid descriptor for the destructor
// to close.
int openSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error::posix(errno);
    return fd;
}

// Milliseconds left until the deadline for poll(); -1 waits for ever, 0 when it has passed.
int remainingMilliseconds(const UnixStreamSocket::Deadline& deadline) {
    if (!deadline) return -1;
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as already passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // Keeps the value within the int that poll() takes.
    if (left.count() > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(left.count());
}

void setSendTimeout(int fd, const UnixStreamSocket::Deadline& deadline) {
    timeval timeout{};
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
        // A zero time-out would mean no limit at all, so a deadline already passed becomes 1
        // microsecond. With 1.5 s left the fields are 1 and 500000.
        const long long micros = left.count() > 0 ? left.count() : 1;
        timeout.tv_sec = static_cast<time_t>(micros / 1'000'000);
        timeout.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

std::string UnixStreamSocket::daemonSocketPath() {
    static constexpr char prefix[] = "UNIX:";
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    // sizeof counts the terminating NUL, so five characters are compared and the path starts at
    // index 5. "UNIX:" with nothing after it falls back to the default path.
    if (address && std::strncmp(address, prefix, sizeof prefix - 1) == 0 && address[sizeof prefix - 1] != '\0')
        return std::string(address + sizeof prefix - 1);
    return defaultDaemonPath;
}

UnixStreamSocket::UnixStreamSocket() : fd_(openSocket()) {}

UnixStreamSocket::~UnixStreamSocket() { ::close(fd_); }

void UnixStreamSocket::connect(const std::string& path, Deadline deadline) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) throw Error::posix(EINVAL);
    // The path and its terminating NUL must fit.
    if (path.size() >= sizeof address.sun_path) throw Error::posix(ENAMETOOLONG);
    // The terminating NUL comes from the memset above.
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    // A UNIX connect blocks only while the listener's backlog is full; the send time-out
    // bounds that wait.
    if (deadline) setSendTimeout(fd_, deadline);
    int result;
    do {
        result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    // errno is saved before the next setsockopt can overwrite it. A connect that runs into the
    // send time-out reports EAGAIN or EINPROGRESS, which callers see as ETIMEDOUT.
    const int failure = result == 0 ? 0 : (errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno);
    // Cleared on failure too, before the throw, so that later sends without a deadline can block
    // without limit.
    if (deadline) setSendTimeout(fd_, std::nullopt);
    if (failure != 0) throw Error::posix(failure);
}

int UnixStreamSocket::waitReady(short events, const Deadline& deadline) const {
    if (!deadline) return 0;
    for (;;) {
        pollfd entry{fd_, events, 0};
        // Computed anew after each EINTR, so signals do not extend the wait. A deadline already
        // passed still polls once with 0, so bytes that are ready are taken.
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0) return 0;  // readable, writable, closed or in error: the call tells which
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

// An 8-byte header arriving as 3 and then 5 bytes takes two rounds. An empty buffer is complete at
// once, whatever the deadline.
UnixStreamSocket::IoResult UnixStreamSocket::readExactly(std::span<std::uint8_t> buffer, Deadline deadline) {
    IoResult result;
    while (result.transferred < buffer.size()) {
        if (const int waitError = waitReady(POLLIN, deadline)) {
            result.errorNumber = waitError;
            return result;
        }
        const ssize_t received = ::recv(fd_, buffer.data() + result.transferred, buffer.size() - result.transferred,
                                        deadline ? MSG_DONTWAIT : 0);
        if (received > 0) {
            result.transferred += static_cast<std::size_t>(received);
        } else if (received == 0) {
            // complete stays false and errorNumber 0, which tells a closed peer from a failure;
            // transferred shows whether it closed midway.
            return result;  // the peer closed its end
        } else if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            // Readiness can be gone by the time of the call; going back to waitReady() keeps the
            // deadline in force.
            continue;
        } else {
            result.errorNumber = errno;
            return result;
        }
    }
    result.complete = true;
    return result;
}

UnixStreamSocket::IoResult UnixStreamSocket::writeAll(std::span<const std::uint8_t> data, Deadline deadline) {
    IoResult result;
    while (result.transferred < data.size()) {
        if (const int waitError = waitReady(POLLOUT, deadline)) {
            result.errorNumber = waitError;
            return result;
        }
        // Writable may mean room for only part of the data, and a blocking send would then wait
        // for the rest past the deadline.
        const ssize_t sent = ::send(fd_, data.data() + result.transferred, data.size() - result.transferred,
                                    MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (sent > 0) {
            result.transferred += static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
            continue;
        } else {
            // A send that moves nothing sets no errno, so it is reported as EPIPE instead of being
            // retried for ever.
            result.errorNumber = sent == 0 ? EPIPE : errno;
            return result;
        }
    }
    result.complete = true;
    return result;
}

// The descriptor stays open, so calls still running on other threads return without its number
// being reused. The result is ignored because a repeated call or an unconnected socket may fail
// harmlessly.
void UnixStreamSocket::shutdown() noexcept { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace ulvano

#pragma once

// What HeldReadMount and its file system's server (held_read_server) say to each other over
// the server's descriptor 3, a stream socket: one request byte (kWaitForHeldRead followed by
// its limit in milliseconds, 32 bits in the host's order) and one answer each, in turn. The
// server's first words are a line: kMounted, or why it could not mount.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ulvano::testing::heldread {

constexpr int kControlFd = 3;
constexpr const char* kMounted = "mounted";

constexpr char kHold = 'h';             // answer: one byte
constexpr char kRelease = 'r';          // answer: one byte
constexpr char kWaitForHeldRead = 'w';  // answer: one byte, 1 when a read waits in the hold
constexpr char kReads = 'n';            // answer: the reads so far, 64 bits in the host's order

// False when the other side is gone.
inline bool readAll(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::send(fd, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace ulvano::testing::heldread

/*
 * Runs a client UNIX stream socket against a real listening socket in the same process, with the
 * test acting as the peer through raw send, recv and close. Most socket tests connect first and
 * accept afterwards on the same thread, which works because the kernel queues the connection on
 * the listener. Transfers report through a result holding a completion flag, a byte count and an
 * errno value, while a failed connect throws. Where a second thread plays the peer or the reader,
 * it is joined before its results are compared.
 */
#include "Platform/Net/UnixStreamSocket.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Error.h"
#include "Support/TempFolder.h"

namespace ulvano {
namespace {

// A listening UNIX socket in a fresh temporary directory; accept() hands out the peer's end.
class Listener {
public:
    Listener() {
        path_ = (folder_ / "sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is left out of the copy, so sun_path stays
        // NUL-terminated. A longer path would be cut short here and no longer match path().
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The backlog lets connect() finish before accept() is called, so a test can do both in
        // turn without a second thread.
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~Listener() {
        ::close(fd_);
    }
    const std::string& path() const { return path_; }
    // The caller owns the returned descriptor and has to close it; the destructor closes just the
    // listening one.
    int accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    // Has to precede path_ and fd_: it is ready before the constructor body builds the path from
    // it, and destroyed only after the destructor body has closed the socket.
    testing::TempFolder folder_{"ulvano-net"};
    std::string path_;
    int fd_;
};

// Sets a variable, or unsets it for a null value, and restores the earlier state on destruction.
// The environment belongs to the whole process, so no other thread should be using it meanwhile.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer getenv returned. An empty
        // optional means the variable was unset, which differs from being set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UnixStreamSocketTest, DaemonPathComesFromTheEnvironmentOnlyInItsUnixForm) {
    struct Case {
        const char* value;
        std::string expected;
    };
    // An override needs the upper-case prefix and a non-empty path after it; a bare prefix, a host
    // with a port and a lower-case prefix all give the default.
    const Case cases[] = {
        {nullptr, "/var/run/usbmuxd"},
        {"UNIX:/tmp/other/usbmuxd", "/tmp/other/usbmuxd"},
        {"UNIX:", "/var/run/usbmuxd"},
        {"127.0.0.1:27015", "/var/run/usbmuxd"},
        {"unix:/tmp/lower", "/var/run/usbmuxd"},
    };
    for (const auto& c : cases) {
        EnvironmentVariable variable("USBMUXD_SOCKET_ADDRESS", c.value);
        EXPECT_EQ(UnixStreamSocket::daemonSocketPath(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(UnixStreamSocketTest, ConnectRefusesPathsThatDoNotFitAndReportsErrno) {
    // The explicit length 8 keeps the NUL and the b after it in the second path. The third is 1 +
    // (size - 1) characters, which fills sun_path and leaves no byte for the terminator.
    const struct {
        std::string path;
        int errnum;
    } cases[] = {
        {"", EINVAL},
        {std::string("/tmp/a\0b", 8), EINVAL},
        {"/" + std::string(sizeof(sockaddr_un{}.sun_path) - 1, 'x'), ENAMETOOLONG},
        {"/tmp/ulvano-no-such-dir/sock", ENOENT},
    };
    for (const auto& c : cases) {
        UnixStreamSocket socket;
        try {
            socket.connect(c.path);
            ADD_FAILURE() << "connected to " << c.path;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "POSIX");
            EXPECT_EQ(error.code, c.errnum) << c.path;
        }
    }
}

TEST(UnixStreamSocketTest, LongestPathThatFitsReachesConnect) {
    // One byte shorter than sun_path leaves room for the terminating NUL: it is tried (and
    // not found) rather than refused as too long.
    UnixStreamSocket socket;
    // With Linux's 108-byte sun_path this makes 1 + 106 = 107 characters, and the NUL takes the
    // last byte.
    const std::string path = "/" + std::string(sizeof(sockaddr_un{}.sun_path) - 2, 'y');
    try {
        socket.connect(path);
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.code, ENOENT);
    }
}

TEST(UnixStreamSocketTest, ReadExactlyJoinsBytesThatArriveOneAtATime) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path());
    const int peer = listener.accept();
    // Sixteen separate sends, with a yield after each, make short reads likely, so a single recv
    // would often return fewer than the 16 bytes wanted.
    std::thread writer([peer] {
        for (std::uint8_t i = 0; i < 16; ++i) {
            ASSERT_EQ(::send(peer, &i, 1, 0), 1);
            std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> buffer(16);
    const auto result = socket.readExactly(buffer);
    writer.join();
    EXPECT_TRUE(result.complete);
    std::vector<std::uint8_t> expected(16);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(buffer, expected);
    ::close(peer);
}

TEST(UnixStreamSocketTest, ReadExactlyReportsAPeerThatClosesEarly) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path());
    const int peer = listener.accept();
    const std::uint8_t ten[10] = {};
    // These ten bytes stay queued in the kernel after the close, so the reader gets them first and
    // the end of the stream afterwards.
    ASSERT_EQ(::send(peer, ten, sizeof ten, 0), 10);
    ::close(peer);
    std::vector<std::uint8_t> buffer(16);
    const auto result = socket.readExactly(buffer);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.transferred, 10u);
    // Zero tells an orderly end of stream from a failed read.
    EXPECT_EQ(result.errorNumber, 0);
}

TEST(UnixStreamSocketTest, WriteAllDeliversFourMegabytesToASlowReader) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path());
    const int peer = listener.accept();
    std::vector<std::uint8_t> data(4 * 1024 * 1024);
    // i * 31 alone would repeat every 256 bytes. The i / 251 term shifts it: index 0 gives 0 but
    // index 256 gives 1, so a lost or repeated block shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::uint8_t chunk[997];
        for (;;) {
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    const auto result = socket.writeAll(data);
    // Must come before the join: the reader drains what is queued and leaves its loop when recv
    // returns 0, which an open, idle connection would never give it.
    socket.shutdown();
    reader.join();
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(received, data);
    ::close(peer);
}

TEST(UnixStreamSocketTest, WriteToAClosedPeerFailsWithoutSignal) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path());
    ::close(listener.accept());
    std::vector<std::uint8_t> data(256 * 1024, 1);
    const auto result = socket.writeAll(data);  // SIGPIPE would end the test process here
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.errorNumber, EPIPE);
}

TEST(UnixStreamSocketTest, DeadlineEndsAReadThatGetsNoAnswer) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path(), std::chrono::steady_clock::now() + std::chrono::seconds(5));
    const int peer = listener.accept();
    std::vector<std::uint8_t> buffer(4);
    // The deadline is a point in time, not a duration, and is given per call; the five seconds
    // passed to connect above are a separate limit.
    const auto result = socket.readExactly(buffer, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.errorNumber, ETIMEDOUT);
    // Without a deadline the same socket still reads normally.
    const std::uint8_t four[4] = {9, 8, 7, 6};
    ASSERT_EQ(::send(peer, four, 4, 0), 4);
    EXPECT_TRUE(socket.readExactly(buffer).complete);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    ::close(peer);
}

TEST(UnixStreamSocketTest, ShutdownWakesABlockedReader) {
    Listener listener;
    UnixStreamSocket socket;
    socket.connect(listener.path());
    const int peer = listener.accept();
    UnixStreamSocket::IoResult result;
    // Preset to true so that the false expected below can only have been written by the reader.
    result.complete = true;
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(9);
        result = socket.readExactly(buffer);
    });
    // May run before or after the reader has entered its read; both orders must end it. The peer
    // stays open until after the join, so it cannot be what ends the read.
    socket.shutdown();
    reader.join();
    EXPECT_FALSE(result.complete);
    ::close(peer);
}

}  // namespace
}  // namespace ulvano

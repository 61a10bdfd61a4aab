// Against the real usbmuxd daemon (Debian's usbmuxd, run without USB). Runs only as root and
// only when nothing owns /var/run/usbmuxd; the daemon is stopped by its pid and the socket
// and pid file it leaves behind are removed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <thread>

#include "Core/Transport/USBMuxd/NativeUSBMuxdMonitor.h"
#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"
#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Net/UnixStreamSocket.h"
#include "USBMuxdFakeDaemon.h"

// Handed to posix_spawn() so the daemon inherits this process's environment.
extern char** environ;

namespace ulvano {
namespace {

constexpr const char* daemonBinary = "/usr/sbin/usbmuxd";
constexpr const char* socketPath = "/var/run/usbmuxd";
constexpr const char* pidFile = "/var/run/usbmuxd.pid";

// Each test gets a daemon of its own. GoogleTest runs TearDown() even after SetUp() skips or
// fails, so pid_ decides what is cleaned up: after a skip it is still -1, and a socket or pid file
// that belongs to another daemon is left alone.
class USBMuxdDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run usbmuxd";
        if (::access(daemonBinary, X_OK) != 0) GTEST_SKIP() << "usbmuxd is not installed";
        std::error_code ignored;
        // With the error_code overload a failed lookup counts as "not there" instead of throwing
        // out of SetUp().
        if (std::filesystem::exists(socketPath, ignored) || std::filesystem::exists(pidFile, ignored))
            GTEST_SKIP() << socketPath << " is in use";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // -f keeps the daemon in the foreground, so pid_ is the daemon itself and not a parent
        // that has already exited; TearDown() signals and reaps that pid.
        char* const argv[] = {const_cast<char*>("usbmuxd"), const_cast<char*>("-f"), const_cast<char*>("-U"),
                              const_cast<char*>("root"), const_cast<char*>("-n"), nullptr};
        // posix_spawn() returns the error number rather than setting errno. The actions are
        // destroyed before the assertion because a failed ASSERT returns from SetUp() at once.
        const int spawned = posix_spawn(&pid_, daemonBinary, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        ::setenv("USBMUXD_SOCKET_ADDRESS", (std::string("UNIX:") + socketPath).c_str(), 1);

        // Ready once it accepts a connection.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // A new socket for each attempt; with 1000 attempts 10 ms apart the daemon has roughly
            // ten seconds to come up.
            try {
                UnixStreamSocket probe;
                probe.connect(socketPath);
                return;
            } catch (const Error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        FAIL() << "usbmuxd did not start listening";
    }

    void TearDown() override {
        // The order matters: the daemon must have exited before its files are removed, and both
        // must be gone or the next test's SetUp() would skip.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            ::unlink(socketPath);
            ::unlink(pidFile);
        }
    }

    pid_t pid_ = -1;
};

TEST_F(USBMuxdDaemonTest, ListenIsAcceptedWithNoDevices) {
    UnixStreamSocket socket;
    socket.connect(socketPath);
    const auto listen = USBMuxdMessage::makeListen();
    ASSERT_TRUE(listen);
    ASSERT_TRUE(socket.writeAll(*listen));
    // One deadline covers both reads, so header and body together get ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::array<std::uint8_t, 16> header{};
    ASSERT_TRUE(socket.readExactly(header, deadline));
    const auto fields = USBMuxdMessage::readHeader(header);
    // The length field counts the 16-byte header too. Anything above 16 keeps the subtractions
    // below from wrapping around and leaves a body to parse; a length of 316 means 300 body bytes.
    ASSERT_GT(fields.length, 16u);
    ASSERT_LE(fields.length - 16, USBMuxdMessage::maxBodySize);
    std::vector<std::uint8_t> body(fields.length - 16);
    ASSERT_TRUE(socket.readExactly(body, deadline));
    const auto reply = USBMuxdPropertyList::parse(body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->root().integer("Number"), 0);

    // The monitor subscribes the same way and lists nothing.
    ScopedManualMainQueue mainQueue;
    // Set up before the monitor starts, so that its first lines are captured.
    Log::Capture log;
    auto monitor = NativeUSBMuxdMonitor::create();
    monitor->startMonitoring();
    mainQueue->runUntil([&] { return log.contains("Connected to /var/run/usbmuxd"); }, std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("Listening for iOS device events"));
    monitor->stop();
    EXPECT_TRUE(monitor->detectedDevices().empty());
}

TEST_F(USBMuxdDaemonTest, ConnectToAnUnknownDeviceIsRejected) {
    ScopedManualMainQueue mainQueue;
    auto transporter = std::make_shared<USBMuxdTransporter>("usbmux_4242", 4242, 8282);
    // failureOf() turns the thrown Error into a value, and no value means that start() succeeded,
    // hence the message on the next assertion.
    const auto error = syncWait(testing::failureOf(transporter->start()));
    ASSERT_TRUE(error) << "connected to a device that does not exist";
    EXPECT_EQ(error->domain, "USBMuxd");
    EXPECT_EQ(error->code, -7);
    EXPECT_EQ(error->message, "usbmuxd Connect rejected. Please ensure Ulvano is open on iOS.");
    EXPECT_FALSE(transporter->isConnected());
    // The lockdown query meets the same missing device but reports it as an empty result, not as
    // an error.
    EXPECT_EQ(USBMuxdLockdownQuery::query(4242), std::nullopt);
}

}  // namespace
}  // namespace ulvano

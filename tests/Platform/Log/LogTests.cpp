/*
 * Checks which log lines are let through and where they end up. The first tests cover level
 * parsing, the threshold and captures; the threshold belongs to the whole process, so a test that
 * changes it has to put it back. The table at the end builds a real pipe or terminal and a real
 * socket file for each case, then asks Log whether it would mirror to standard error.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Log/Log.h"

using namespace ulvano;

namespace {

// Sets the threshold for one scope. The old value is read in the initialiser, before the body
// overwrites it, and it comes back even when a failed ASSERT leaves the test early.
class ScopedThreshold {
public:
    explicit ScopedThreshold(Log::Level level) : previous_(Log::threshold()) { Log::setThreshold(level); }
    ~ScopedThreshold() { Log::setThreshold(previous_); }

private:
    Log::Level previous_;
};

TEST(LogTest, LevelNamesParseInAnyCase) {
    EXPECT_EQ(Log::levelFromText("debug"), Log::Level::debug);
    EXPECT_EQ(Log::levelFromText("INFO"), Log::Level::info);
    EXPECT_EQ(Log::levelFromText("Error"), Log::Level::error);
    EXPECT_EQ(Log::levelFromText("off"), Log::Level::off);
    EXPECT_EQ(Log::levelFromText("verbose"), std::nullopt);
    EXPECT_EQ(Log::levelFromText(""), std::nullopt);
}

TEST(LogTest, TheDefaultThresholdIsInfo) {
    // The variable would replace the default this test is about, so the test cannot say anything
    // while it is set.
    if (std::getenv("ULVANO_LOG_LEVEL")) GTEST_SKIP() << "ULVANO_LOG_LEVEL is set";
    EXPECT_EQ(Log::threshold(), Log::Level::info);
    EXPECT_FALSE(Log::isEnabled(Log::Level::debug));
    EXPECT_TRUE(Log::isEnabled(Log::Level::info));
}

TEST(LogTest, LinesBelowTheThresholdReachOnlyCaptures) {
    ScopedThreshold threshold(Log::Level::error);
    EXPECT_FALSE(Log::isEnabled(Log::Level::info));
    EXPECT_TRUE(Log::isEnabled(Log::Level::error));
    {
        // While a capture lives, even debug counts as enabled although the threshold is error. The
        // check after the block shows that this ends with the capture.
        Log::Capture capture;
        EXPECT_TRUE(Log::isEnabled(Log::Level::debug));
        Log::debug("[LogTest] %d", 1);
        EXPECT_TRUE(capture.contains("[LogTest] 1"));
    }
    EXPECT_FALSE(Log::isEnabled(Log::Level::debug));
}

TEST(LogTest, DataErrorsAlwaysReachStandardError) {
    testing::internal::CaptureStderr();
    Log::dataError("[LogTest] settings kept aside as %s", "x.corrupt-1");
    Log::error("[LogTest] an ordinary error");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("settings kept aside as x.corrupt-1"), std::string::npos) << text;
    // An ordinary error may rightly appear when this environment mirrors the log, so its absence
    // is checked only when it does not. The data error must appear either way.
    if (!Log::mirrorsToStderr()) {
        EXPECT_EQ(text.find("an ordinary error"), std::string::npos) << text;
    }
}

// Where a user would see nothing: the lines go to the terminal Ulvano was started from, and to
// standard error wherever no system log takes them.
enum class Stderr { pipe, terminal };
// The last three kinds have nobody listening: a socket file whose owner has closed it, a plain
// file at the path, and no file at all.
enum class LogSocket { datagram, stream, stale, regularFile, missing };

struct MirrorCase {
    const char* name;
    // Null stands for the variable not being set.
    const char* forced;  // ULVANO_LOG_STDERR
    Stderr stderrKind;
    LogSocket socketKind;
    bool mirrors;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of MirrorCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.name; }

class MirrorTable : public ::testing::TestWithParam<MirrorCase> {};

// A descriptor of the kind asked for, closed with the fixture.
class Descriptors {
public:
    ~Descriptors() {
        for (const int fd : fds_) ::close(fd);
    }
    // Returns the descriptor even when it is negative, so a caller can wrap the call in an
    // assertion; only valid ones are stored for closing.
    int keep(int fd) {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

private:
    std::vector<int> fds_;
};

// Binding creates the socket file and is enough for datagrams; a stream socket must also listen
// before anyone can connect. Copying at most size - 1 bytes into the zeroed address keeps the path
// terminated. Returns -1 when either step fails.
int listeningSocket(int type, const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    if (type == SOCK_STREAM && ::listen(fd, 1) != 0) return -1;
    return fd;
}

TEST_P(MirrorTable, LinesReachSomeoneWhoCanReadThem) {
    const MirrorCase& c = GetParam();
    Descriptors fds;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folderPattern[] = "/tmp/ulvano-log-XXXXXX";
    ASSERT_NE(::mkdtemp(folderPattern), nullptr);
    const std::filesystem::path folder = folderPattern;
    const std::filesystem::path socketPath = folder / "log";

    int stderrFd = -1;
    if (c.stderrKind == Stderr::terminal) {
        // Both sides stay open until the test ends, since closing the controller would hang up the
        // terminal.
        int controller = -1, terminal = -1;
        ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
        fds.keep(controller);
        stderrFd = fds.keep(terminal);
    } else {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        fds.keep(ends[0]);
        stderrFd = fds.keep(ends[1]);
    }
    switch (c.socketKind) {
    case LogSocket::datagram:
        ASSERT_GE(fds.keep(listeningSocket(SOCK_DGRAM, socketPath)), 0);
        break;
    case LogSocket::stream:
        ASSERT_GE(fds.keep(listeningSocket(SOCK_STREAM, socketPath)), 0);
        break;
    case LogSocket::stale:  // the daemon has gone; its socket file stays
        // Closing a bound socket does not remove its file, so connecting to the path is then
        // refused. If binding failed, close(-1) fails too and the assertion catches it.
        ASSERT_EQ(::close(listeningSocket(SOCK_DGRAM, socketPath)), 0);
        break;
    case LogSocket::regularFile:
        std::ofstream(socketPath) << "not a socket";
        break;
    case LogSocket::missing:
        break;
    }

    // The setting, descriptor and path are passed in, so neither the environment nor the machine's
    // own log socket affects the answer.
    EXPECT_EQ(Log::mirrorsToStderr(c.forced, stderrFd, socketPath.c_str()), c.mirrors);
    std::filesystem::remove_all(folder);
}

// "0" gives the same answer as an unset variable, while "1" mirrors even with a listening socket.
// Each case's name becomes part of the test name, so names must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Destinations, MirrorTable,
    ::testing::Values(
        MirrorCase{"SyslogListeningIsEnough", nullptr, Stderr::pipe, LogSocket::datagram, false},
        MirrorCase{"StreamSyslogListening", nullptr, Stderr::pipe, LogSocket::stream, false},
        MirrorCase{"OnlyOneForcesIt", "0", Stderr::pipe, LogSocket::datagram, false},
        MirrorCase{"Forced", "1", Stderr::pipe, LogSocket::datagram, true},
        MirrorCase{"StartedFromATerminal", nullptr, Stderr::terminal, LogSocket::datagram, true},
        MirrorCase{"NoSyslogSocket", nullptr, Stderr::pipe, LogSocket::missing, true},
        MirrorCase{"SyslogDaemonGone", nullptr, Stderr::pipe, LogSocket::stale, true},
        MirrorCase{"NotASocket", nullptr, Stderr::pipe, LogSocket::regularFile, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "Platform/Media/HeldReadMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Support/TempFolder.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;

// True once `done` holds, polled until `limit` has passed.
bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= bound) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A mount point as /proc/self/mountinfo writes it: blank, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The device ("major:minor") of what is mounted at `at`, read from the mount table without
// touching the folder (which would hang on a file system nobody answers); empty when nothing is.
std::string mountedAt(const std::filesystem::path& at) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::string device;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, point;
        fields >> id >> parent >> majorMinor >> root >> point;
        if (unescaped(point) == at.string()) device = majorMinor;
    }
    return device;
}

// Lets go a file system whose server is gone, so that a failing run does not leave the machine
// with a mount that hangs whoever looks at it: its connection is ended, then it is unmounted.
void letGo(const std::filesystem::path& at) {
    const std::string device = mountedAt(at);
    if (device.empty()) return;
    const std::filesystem::path connections = "/sys/fs/fuse/connections";
    if (std::filesystem::is_empty(connections)) ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
    std::ofstream(connections / device.substr(device.find(':') + 1) / "abort") << "1";
    ::umount2(at.c_str(), MNT_DETACH);
}

// Orphans of the processes this test starts come to it, to be waited for, not to init.
class Subreaper {
public:
    Subreaper() : became_(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool became() const { return became_; }

private:
    bool became_;
};

bool reaped(pid_t pid) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

// As ctest kills a test past its time: a process reading through the file system is killed with
// SIGKILL while its read is held. It ends and is reaped, the file system's server ends with it,
// and no mount stays where it mounted.
TEST(HeldReadMountLifetime, AReaderKilledWhileItsReadIsHeldLeavesNoMountAndNoProcessBehind) {
    testing::TempFolder folder;
    const auto file = folder.write("clip.bin", std::string(64 * 1024, 'x'));
    Subreaper subreaper;
    ASSERT_TRUE(subreaper.became());

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = ULVANO_HELD_READ_READER, path = file;
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t reader = -1;
    const int spawned = ::posix_spawn(&reader, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Its line once the read is held; mounting and the first read take far less on any machine.
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 120000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("cannot mount", 0) == 0) {
        ::waitpid(reader, nullptr, 0);
        GTEST_SKIP() << "needs a FUSE file system of its own: " << line;
    }
    std::istringstream words(line);
    std::string held;
    std::filesystem::path mountPoint;
    pid_t server = 0;
    words >> held >> mountPoint >> server;
    if (held != "held") {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
        FAIL() << "the reader said \"" << line << "\"";
    }

    ASSERT_EQ(::kill(reader, SIGKILL), 0);
    const bool readerEnded = waitUntil(60s, [&] { return reaped(reader); });
    const bool unmounted = waitUntil(60s, [&] { return mountedAt(mountPoint).empty(); });
    const bool serverEnded = server <= 0 || waitUntil(60s, [&] { return reaped(server); });
    if (!unmounted || !readerEnded) {
        letGo(mountPoint);
        waitUntil(60s, [&] { return reaped(reader); });
    }
    EXPECT_TRUE(readerEnded) << "the killed reader stays, waiting for an answer to its held read";
    EXPECT_TRUE(unmounted) << "a file system stays mounted at " << mountPoint;
    EXPECT_TRUE(serverEnded) << "the file system's server " << server << " outlives the reader";
    // Only now that nothing is mounted there may the folder be looked at: it is the reader's
    // empty mount point, left by a process that could not clean up.
    if (unmounted) {
        EXPECT_TRUE(std::filesystem::is_empty(mountPoint));
        std::filesystem::remove(mountPoint);
    }
}

}  // namespace
}  // namespace ulvano

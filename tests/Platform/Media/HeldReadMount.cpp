/*
 * Starts a helper process that serves the file and steers it over a socket pair. The constructor
 * spawns the server and waits for its first line; after that each public request goes through
 * ask(), which sends a few bytes and reads a fixed-size answer. Closing the socket is the signal
 * to stop, so the destructor does that before it waits for the process.
 */
#include "Platform/Media/HeldReadMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "Platform/Media/HeldReadProtocol.h"

namespace ulvano::testing {

// A constructor that throws gets no destructor call, so the failure paths below close the socket
// and reap the child themselves.
HeldReadMount::HeldReadMount(const std::filesystem::path& file) : name_(file.filename().string()) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) throw std::runtime_error("no usable /dev/fuse");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    control_ = ends[0];

    // The server's end becomes its descriptor 3, the only one it inherits besides the standard three.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy is numbered above the target, so the dup2 in the child never maps a descriptor onto
    // itself, which could leave close-on-exec set and lose it at exec.
    const int serverEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, heldread::kControlFd + 1);
    ::close(ends[1]);
    posix_spawn_file_actions_adddup2(&actions, serverEnd, heldread::kControlFd);
    std::string program = ULVANO_HELD_READ_SERVER, source = file.string(), at = mountPoint_.path().string(),
                parent = std::to_string(::getpid());
    char* argv[] = {program.data(), source.data(), at.data(), parent.data(), nullptr};
    const int spawned = ::posix_spawn(&server_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(serverEnd);
    if (spawned != 0) {
        ::close(control_);
        throw std::runtime_error("cannot start " + program);
    }

    // The server's first line: "mounted", or why it could not mount.
    std::string line;
    // Reading one byte at a time stops exactly at the newline and leaves later answers in the
    // socket.
    char c = 0;
    while (heldread::readAll(control_, &c, 1) && c != '\n') line += c;
    if (line != heldread::kMounted) {
        ::close(control_);
        int status = 0;
        ::waitpid(server_, &status, 0);
        throw std::runtime_error(line.empty() ? "the file system's server ended before it mounted" : line);
    }
}

HeldReadMount::~HeldReadMount() {
    // The end of the control connection ends the server: it lets every held read go, unmounts
    // and exits.
    ::close(control_);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. The mount point folder is a member and
    // is removed only after this body, when the server has exited.
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
}

// For server 1234 and mount point /tmp/x this gives /proc/1234/root/tmp/x/ and the file name.
// relative_path() drops the leading slash, since appending an absolute path would replace
// everything before it.
std::filesystem::path HeldReadMount::path() const {
    return std::filesystem::path("/proc") / std::to_string(server_) / "root" / mountPoint_.path().relative_path() /
           name_;
}

bool HeldReadMount::ask(const std::string& request, void* answer, std::size_t answerSize) {
    // The lock covers request and answer together, so threads cannot take each other's replies. A
    // release() therefore waits while another thread's waitForHeldRead() is unanswered.
    std::lock_guard lock(requests_);
    return heldread::writeAll(control_, request.data(), request.size()) &&
           heldread::readAll(control_, answer, answerSize);
}

void HeldReadMount::hold() {
    char done = 0;
    ask(std::string(1, heldread::kHold), &done, 1);
}

void HeldReadMount::release() {
    char done = 0;
    ask(std::string(1, heldread::kRelease), &done, 1);
}

bool HeldReadMount::waitForHeldRead(std::chrono::milliseconds limit) {
    std::string request(1, heldread::kWaitForHeldRead);
    const auto ms = static_cast<std::uint32_t>(limit.count());
    // The limit follows the command byte as four bytes in native order, so it must be non-negative
    // and fit in 32 bits.
    request.append(reinterpret_cast<const char*>(&ms), sizeof ms);
    char held = 0;
    return ask(request, &held, 1) && held == 1;
}

std::size_t HeldReadMount::reads() {
    std::uint64_t count = 0;
    ask(std::string(1, heldread::kReads), &count, sizeof count);
    return static_cast<std::size_t>(count);
}

}  // namespace ulvano::testing

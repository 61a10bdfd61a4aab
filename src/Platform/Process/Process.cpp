#include "Platform/Process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Base/Error.h"

extern char** environ;

namespace ulvano {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int result) {
    if (result != 0) throw Error::posix(result);
}

// A descriptor that becomes readable when the child exits; -1 where the kernel has none.
int openExitWatch(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
#else
    (void)pid;
    return -1;
#endif
}

int waitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Process::Result Process::run(const std::string& executable, const std::vector<std::string>& arguments,
                             const Options& options) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw Error::posix(errno);
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    SpawnSetup setup;
    check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1));
    check(posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2));
    // Whatever another thread opened without O_CLOEXEC stays ours: the child starts with 0-2 only.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));

    // A clean start: no blocked signals, default dispositions (the caller's thread may block or
    // ignore some), and a process group of its own so a time-out also ends its helpers.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    check(posix_spawnattr_setsigmask(&setup.attributes, &noSignals));
    check(posix_spawnattr_setsigdefault(&setup.attributes, &allSignals));
    check(posix_spawnattr_setpgroup(&setup.attributes, 0));
    check(posix_spawnattr_setflags(&setup.attributes,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    pid_t pid = 0;
    check(::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ));
    writeEnd.reset();  // only the child writes now, so its exit ends the stream

    Result result;
    Descriptor exitWatch(openExitWatch(pid));  // readable once the child has exited
    std::uint8_t buffer[16384];
    bool pipeOpen = true;
    bool exited = false;

    enum class Read { data, wouldBlock, end };
    auto readOnce = [&]() -> Read {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) return Read::data;
            return errno == EAGAIN ? Read::wouldBlock : Read::end;
        }
        if (count == 0) return Read::end;
        const std::size_t room = options.maxOutputBytes - std::min(options.maxOutputBytes, result.output.size());
        const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
        result.output.insert(result.output.end(), buffer, buffer + kept);
        if (kept < static_cast<std::size_t>(count)) result.outputTruncated = true;
        return Read::data;
    };

    while (!exited) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd watched[2];
        nfds_t count = 0;
        if (pipeOpen) watched[count++] = {readEnd.get(), POLLIN, 0};
        if (exitWatch.get() >= 0) {
            watched[count++] = {exitWatch.get(), POLLIN, 0};
        } else {
            // Without a pidfd, look at the child between short waits.
            remaining = std::min<long long>(remaining, 10);
        }
        const int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(remaining, 1 << 30)));
        if (ready < 0 && errno != EINTR) break;
        if (pipeOpen && (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) pipeOpen = readOnce() != Read::end;
        if (exitWatch.get() >= 0) {
            if (watched[count - 1].revents & POLLIN) exited = true;
        } else {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) exited = true;
        }
    }

    if (exited) {
        // Everything the child wrote is in the pipe now. A helper it left running may still
        // hold the pipe open, so take what is there and do not wait for the end of the stream.
        if (pipeOpen && ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) == 0) {
            while (readOnce() == Read::data) {
            }
        }
    } else {
        if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    }
    const int status = waitForChild(pid);
    if (!exited) {
        result.ending = Ending::timedOut;
        result.status = SIGKILL;
    } else if (WIFSIGNALED(status)) {
        result.ending = Ending::signalled;
        result.status = WTERMSIG(status);
    } else {
        result.ending = Ending::exited;
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace ulvano

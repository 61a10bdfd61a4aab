#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "Support/TempFolder.h"

namespace ulvano::testing {

// A regular file whose reads really block, as on a network share that stopped answering: a
// FUSE file system of the test's own serves a copy of one file under the same name, a few
// kilobytes per read(2) and past the page cache, and holds every read for as long as the test
// says.
//
// The file system is served by a child process (held_read_server), never by a thread of the
// process that reads through it: a process killed while one of its reads is held (as ctest
// kills one past its time) would otherwise wait for an answer only it could give, and stay
// behind with the mount. The server mounts in a mount namespace of its own, reached through
// /proc/<server>/root, and dies with the thread that made it: whatever is killed, and when,
// the kernel takes the mount down with the server, and no mount is ever left in the tests'
// namespace for `ls` or a cleaner of /tmp to hang on.
class HeldReadMount {
public:
    // Mounts a copy of `file`. Throws std::runtime_error when FUSE cannot be used on this
    // machine (no /dev/fuse, no right to mount in a namespace of its own). The thread that
    // makes it must outlive it.
    explicit HeldReadMount(const std::filesystem::path& file);
    ~HeldReadMount();
    HeldReadMount(const HeldReadMount&) = delete;
    HeldReadMount& operator=(const HeldReadMount&) = delete;

    // The served file.
    std::filesystem::path path() const;
    // Where the server mounts, in its own namespace (here an empty folder).
    const std::filesystem::path& mountPoint() const { return mountPoint_.path(); }
    pid_t serverPid() const { return server_; }

    // From now on every read waits, until release().
    void hold();
    // Lets every waiting read go on, and reads no longer wait.
    void release();
    // Waits until a read waits in the hold; false when none did within `limit`.
    bool waitForHeldRead(std::chrono::milliseconds limit);
    // The read(2) calls that reached the file so far.
    std::size_t reads();

private:
    // One request to the server and its answer of `answerSize` bytes; false once it is gone.
    bool ask(const std::string& request, void* answer, std::size_t answerSize);

    TempFolder mountPoint_{"ulvano-held-read"};
    std::string name_;
    std::mutex requests_;
    int control_ = -1;
    pid_t server_ = -1;
};

}  // namespace ulvano::testing

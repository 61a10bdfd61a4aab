#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/TempFolder.h"

struct fuse;

namespace ulvano::testing {

// A regular file whose reads really block, as on a network share that stopped answering: a
// FUSE file system of the test's own, mounted on a temporary folder, serves a copy of one file
// under the same name, a few kilobytes per read(2) and past the page cache, and holds every
// read for as long as the test says.
class HeldReadMount {
public:
    // Mounts a copy of `file`. Throws std::runtime_error when FUSE cannot be used on this
    // machine (no /dev/fuse, no right to mount).
    explicit HeldReadMount(const std::filesystem::path& file);
    ~HeldReadMount();
    HeldReadMount(const HeldReadMount&) = delete;
    HeldReadMount& operator=(const HeldReadMount&) = delete;

    // The served file.
    std::filesystem::path path() const { return mountPoint_.path() / name_; }

    // From now on every read waits, until release().
    void hold();
    // Lets every waiting read go on, and reads no longer wait.
    void release();
    // Waits until a read waits in the hold; false when none did within `limit`.
    bool waitForHeldRead(std::chrono::milliseconds limit);
    // The read(2) calls that reached the file so far.
    std::size_t reads() const;

    // The file system's side (its callbacks): the file's bytes at `offset`, once not held.
    int serve(char* buffer, std::size_t size, long long offset);
    const std::string& name() const { return name_; }
    long long fileSize() const { return static_cast<long long>(bytes_.size()); }

private:
    TempFolder mountPoint_{"ulvano-held-read"};
    std::string name_;
    std::vector<char> bytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::size_t waiting_ = 0;
    std::size_t reads_ = 0;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace ulvano::testing

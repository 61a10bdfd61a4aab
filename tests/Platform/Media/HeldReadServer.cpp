// The file system of HeldReadMount, in a process of its own:
//   held_read_server <file> <mount point> <pid of the process that starts it>
// with the control socket as descriptor 3 (HeldReadProtocol.h). It serves a copy of <file>
// under its own name at <mount point>, in a mount namespace of its own, until the socket ends.
// It dies with the thread that started it: then the kernel ends its file system, answers every
// read still held with an error, and the mount goes with the namespace, so a test killed at any
// moment leaves neither a mount nor a process waiting on one.

#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/HeldReadProtocol.h"

namespace {

using namespace ulvano::testing;

// Small reads: the reader comes back for more many times while it opens a file.
constexpr std::size_t kMostPerRead = 4096;

class HeldFile {
public:
    HeldFile(std::string name, std::vector<char> bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

    const std::string& name() const { return name_; }
    long long size() const { return static_cast<long long>(bytes_.size()); }

    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    bool waitForHeldRead(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
    }
    std::uint64_t reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    // The file's bytes at `offset`, once not held.
    int serve(char* buffer, std::size_t size, long long offset) {
        std::unique_lock lock(mutex_);
        ++reads_;
        if (holding_) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            --waiting_;
        }
        if (offset < 0 || offset >= this->size()) return 0;
        const std::size_t count =
            std::min({size, kMostPerRead, bytes_.size() - static_cast<std::size_t>(offset)});
        std::memcpy(buffer, bytes_.data() + offset, count);
        return static_cast<int>(count);
    }

private:
    const std::string name_;
    const std::vector<char> bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::size_t waiting_ = 0;
    std::uint64_t reads_ = 0;
};

HeldFile& fileOf() { return *static_cast<HeldFile*>(fuse_get_context()->private_data); }

bool isTheFile(const char* path) { return path[0] == '/' && fileOf().name() == path + 1; }

int getattrOf(const char* path, struct stat* out, struct fuse_file_info*) {
    std::memset(out, 0, sizeof *out);
    if (std::strcmp(path, "/") == 0) {
        out->st_mode = S_IFDIR | 0700;
        out->st_nlink = 2;
        return 0;
    }
    if (!isTheFile(path)) return -ENOENT;
    out->st_mode = S_IFREG | 0600;
    out->st_nlink = 1;
    out->st_size = fileOf().size();
    return 0;
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, fileOf().name().c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOf(const char* path, struct fuse_file_info* info) {
    if (!isTheFile(path)) return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    info->direct_io = 1;  // every read(2) comes here, none is answered from the page cache
    return 0;
}

int readOf(const char* path, char* buffer, std::size_t size, off_t offset, struct fuse_file_info*) {
    if (!isTheFile(path)) return -ENOENT;
    return fileOf().serve(buffer, size, offset);
}

bool writeText(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A mount namespace of this process's own, from which no mount reaches the one it came from:
// as root directly, otherwise inside a user namespace where this user is root.
std::string enterOwnMountNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (!writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map this user into a user namespace";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return {};
}

int refuse(std::string why) {
    why += '\n';
    heldread::writeAll(heldread::kControlFd, why.data(), why.size());
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) return 2;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Its parent may have gone before the line above took effect.
    if (std::to_string(::getppid()) != argv[3]) return 1;

    const std::string mountPoint = argv[2];
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return refuse(std::string("cannot read ") + argv[1]);
    HeldFile file(std::filesystem::path(argv[1]).filename().string(),
                  std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

    if (const std::string why = enterOwnMountNamespace(); !why.empty()) return refuse(why);
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = &getattrOf;
        ops.readdir = &readdirOf;
        ops.open = &openOf;
        ops.read = &readOf;
        return ops;
    }();
    char program[] = "ulvano-held-read";
    char* fuseArgv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    fuse* const fs = fuse_new(&args, &operations, sizeof operations, &file);
    fuse_opt_free_args(&args);
    if (!fs) return refuse("fuse_new failed");
    if (fuse_mount(fs, mountPoint.c_str()) != 0) {
        fuse_destroy(fs);
        return refuse("cannot mount a FUSE file system on " + mountPoint);
    }
    const std::string mounted = std::string(heldread::kMounted) + '\n';
    heldread::writeAll(heldread::kControlFd, mounted.data(), mounted.size());

    std::thread loop([fs] {
        ::pthread_setname_np(::pthread_self(), "held-read-fuse");
        fuse_loop(fs);
    });
    char request = 0;
    while (heldread::readAll(heldread::kControlFd, &request, 1)) {
        if (request == heldread::kHold) {
            file.hold();
        } else if (request == heldread::kRelease) {
            file.release();
        } else if (request == heldread::kWaitForHeldRead) {
            std::uint32_t ms = 0;
            if (!heldread::readAll(heldread::kControlFd, &ms, sizeof ms)) break;
            const char held = file.waitForHeldRead(std::chrono::milliseconds(ms)) ? 1 : 0;
            heldread::writeAll(heldread::kControlFd, &held, 1);
            continue;
        } else if (request == heldread::kReads) {
            const std::uint64_t reads = file.reads();
            heldread::writeAll(heldread::kControlFd, &reads, sizeof reads);
            continue;
        } else {
            break;
        }
        const char done = 1;
        heldread::writeAll(heldread::kControlFd, &done, 1);
    }

    file.release();
    fuse_exit(fs);
    // libfuse's own unmount closes the session's descriptor, which must not happen while the
    // loop reads it. Unmounting through the kernel leaves the descriptor open and ends the
    // loop's read; libfuse's unmount then sees the file system gone and only closes.
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    loop.join();
    fuse_unmount(fs);
    fuse_destroy(fs);
    return 0;
}

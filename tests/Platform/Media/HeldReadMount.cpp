#include "Platform/Media/HeldReadMount.h"

#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ulvano::testing {
namespace {

// Small reads: the reader comes back for more many times while it opens a file.
constexpr std::size_t kMostPerRead = 4096;

HeldReadMount& mountOf() { return *static_cast<HeldReadMount*>(fuse_get_context()->private_data); }

bool isTheFile(const char* path) { return path[0] == '/' && mountOf().name() == path + 1; }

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
    out->st_size = mountOf().fileSize();
    return 0;
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, mountOf().name().c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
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
    return mountOf().serve(buffer, size, offset);
}

// Lazily, so a process with a file open there does not keep it; as root through the kernel,
// otherwise through fusermount3 (setuid), started without a shell.
void detach(const std::filesystem::path& mountPoint) {
    if (::umount2(mountPoint.c_str(), MNT_DETACH) == 0 || errno != EPERM) return;
    std::string program = "fusermount3", unmount = "-uz", path = mountPoint.string();
    char* argv[] = {program.data(), unmount.data(), path.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

HeldReadMount::HeldReadMount(const std::filesystem::path& file) : name_(file.filename().string()) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (::access("/dev/fuse", R_OK | W_OK) != 0) throw std::runtime_error("no usable /dev/fuse");

    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = &getattrOf;
        ops.readdir = &readdirOf;
        ops.open = &openOf;
        ops.read = &readOf;
        return ops;
    }();
    char program[] = "ulvano-held-read";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse_ = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!fuse_) throw std::runtime_error("fuse_new failed");
    if (fuse_mount(fuse_, mountPoint_.path().c_str()) != 0) {
        fuse_destroy(fuse_);
        throw std::runtime_error("cannot mount a FUSE file system on " + mountPoint_.path().string() +
                                 " (no right to mount, or no fusermount3)");
    }
    loop_ = std::thread([this] { fuse_loop(fuse_); });
}

HeldReadMount::~HeldReadMount() {
    release();
    fuse_exit(fuse_);
    // libfuse's own unmount closes the session's descriptor, which must not happen while the
    // loop reads it. Unmounting through the kernel leaves the descriptor open and ends the loop's
    // read; libfuse's unmount then sees the file system gone and only closes.
    detach(mountPoint_.path());
    loop_.join();
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
}

void HeldReadMount::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void HeldReadMount::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    changed_.notify_all();
}

bool HeldReadMount::waitForHeldRead(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
}

std::size_t HeldReadMount::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int HeldReadMount::serve(char* buffer, std::size_t size, long long offset) {
    std::unique_lock lock(mutex_);
    ++reads_;
    if (holding_) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        --waiting_;
    }
    if (offset < 0 || offset >= fileSize()) return 0;
    const std::size_t count = std::min({size, kMostPerRead, bytes_.size() - static_cast<std::size_t>(offset)});
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<int>(count);
}

}  // namespace ulvano::testing

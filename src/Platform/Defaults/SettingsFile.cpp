/*
 * Reads one document file whole, replaces it by way of a temporary file and a rename, and moves or
 * copies it aside, reporting failures in return values. The object keeps nothing but the path, so
 * each call looks at the disk anew, and a FileIdentity from read() or write() can be compared with
 * a later identity() to notice a replacement. write() neither makes the folder nor takes the lock:
 * a caller runs makeFolder() first and holds a FolderLock around its read and write.
 */
#include "Platform/Defaults/SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

// write() may take fewer bytes than asked: of 100000, a first call that takes 65536 leaves 34464
// for the next round. On false, errno still holds the cause for the caller.
bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Joins both parts into one number that compares exactly: 5 s and 20 ns give 5000000020.
std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::string SettingsFile::describeReadError(int error) {
    if (error == notRegularFile) return "it is not a regular file";
    return std::strerror(error);
}

SettingsFile::Read SettingsFile::read(std::uintmax_t limit) const {
    Read result;
    struct stat info {};
    const auto fail = [&](int error) {
        result.error = error;
        return result;
    };
    if (::stat(file_.c_str(), &info) != 0) return fail(errno);
    if (!S_ISREG(info.st_mode)) return fail(notRegularFile);
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    // The argument is evaluated before the call, so errno is captured before close() can change
    // it.
    const auto failClosing = [&](int error) {
        ::close(fd);
        return fail(error);
    };
    // Overwrites what stat() found by path with the opened file's own data, so the identity
    // returned belongs to the bytes read even if the path was renamed over in between.
    if (::fstat(fd, &info) != 0) return failClosing(errno);
    if (!S_ISREG(info.st_mode)) return failClosing(notRegularFile);
    // A regular file's reads wait for the disk only.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    // The size is only a hint for the allocation; one past the limit reserves nothing, and the
    // loop below does the refusing.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) <= limit)
        text.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failClosing(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked after each chunk because the file can grow after fstat(). Exactly `limit` bytes
        // still pass, and at most one buffer beyond it is ever held.
        if (text.size() > limit) return failClosing(EFBIG);
    }
    ::close(fd);
    result.text = std::move(text);
    result.identity = FileIdentity::of(info);
    return result;
}

std::optional<FileIdentity> SettingsFile::identity() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

bool SettingsFile::makeFolder(std::string& failure) const {
    std::error_code ec;
    std::filesystem::create_directories(folder(), ec);
    if (!ec) return true;
    failure = "the folder " + folder().string() + " cannot be made: " + ec.message();
    return false;
}

SettingsFile::FolderLock::FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                                     const std::atomic<bool>& abandoned)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Without a descriptor there is no lock, yet busy() stays false: only a lock held by someone
    // else counts as busy.
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls with LOCK_NB, since a blocking flock() could watch neither the deadline nor
    // `abandoned`. The first try comes before either check, so a free lock is taken even with a
    // limit of zero.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            Log::debug("[Defaults] No lock on %s: %s", folder.c_str(), std::strerror(errno));
            return;
        }
        if (abandoned.load() || std::chrono::steady_clock::now() >= deadline) {
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SettingsFile::FolderLock::~FolderLock() {
    // Closing the descriptor also releases the flock() lock, as no duplicate of it is made here.
    if (fd_ >= 0) ::close(fd_);
}

SettingsFile::Written SettingsFile::write(const std::string& text) const {
    Written result;
    // The temporary file sits in the document's own folder because rename() cannot cross file
    // systems. mkostemp() fills in the X's in place, so `pattern` then holds the real name.
    std::string pattern = (folder() / (file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    result.temporary = std::filesystem::path(pattern).filename().string();
    struct stat info {};
    // The order matters: the data is flushed before the rename can expose it under the document's
    // name, and fstat() comes last to note the inode compared below. The first failure skips the
    // rest, leaving its errno.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &info) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(pattern.c_str(), file_.c_str()) != 0) {
        // The cause is in errno if the rename failed, otherwise in the copy saved before close();
        // it is taken before unlink() can overwrite it.
        const int err = ok ? errno : savedErrno;
        ::unlink(pattern.c_str());
        result.failure = std::strerror(err);
        return result;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // The rename changed the file's status time; what the folder now holds under the name is
    // what is known, as long as it is the file just written.
    const ino_t inode = info.st_ino;
    if (::stat(file_.c_str(), &info) == 0 && info.st_ino == inode) result.identity = FileIdentity::of(info);
    return result;
}

bool SettingsFile::isTemporaryName(std::string_view name) const {
    // The name mkostemp gives a write's temporary file.
    const std::string document = file_.filename().string();
    // The 7 is the dot and six characters: for "defaults.json" (13) only names of 20 characters
    // match, such as "defaults.json.aB3xYz". A ".corrupt-" name fails on length or on its hyphen.
    if (name.size() != document.size() + 7 || name.substr(0, document.size()) != document ||
        name[document.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(document.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

void SettingsFile::removeStaleTemporaries(std::chrono::seconds age) const {
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!isTemporaryName(it->path().filename().string())) continue;
        struct stat info {};
        // lstat() does not follow links, so a symbolic link with a matching name is left alone.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec)));
        // A modification time in the future gives a negative difference, so with a positive `age`
        // such a file stays.
        if (now - modified < age) continue;
        if (::unlink(it->path().c_str()) == 0)
            Log::info("[Defaults] Removed %s, left by a write that was cut off", it->path().c_str());
    }
}

std::filesystem::path SettingsFile::asideName() const {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".corrupt-%lld", static_cast<long long>(std::time(nullptr)));
    std::filesystem::path aside = file_;
    aside += suffix;
    // Names made within the same second share the suffix, so a counter follows it: ".corrupt-100",
    // then ".corrupt-100-1".
    for (int n = 1; std::filesystem::exists(aside) && n < 1000; ++n) {
        aside = file_;
        aside += std::string(suffix) + "-" + std::to_string(n);
    }
    return aside;
}

std::optional<std::filesystem::path> SettingsFile::copyAside() const {
    const auto aside = asideName();
    std::error_code ec;
    // copy_file() without options refuses an existing target, so a name taken since asideName()
    // looked is not overwritten.
    if (!std::filesystem::copy_file(file_, aside, ec) || ec) return std::nullopt;
    return aside;
}

std::optional<std::filesystem::path> SettingsFile::setAside(std::error_code& error) const {
    const auto aside = asideName();
    std::filesystem::rename(file_, aside, error);
    if (error) return std::nullopt;
    return aside;
}

}  // namespace ulvano

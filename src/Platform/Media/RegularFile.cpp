#include "Platform/Media/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Base/Error.h"

namespace ulvano {

RegularFile::RegularFile(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto notRegular = [&] { return Error("RegularFile", 1, "Not a regular file: " + name); };
    // Checked before the open, so a device is never opened at all (opening some has effects).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        throw Error("RegularFile", 2, "Cannot open " + name + ": " + std::strerror(errno));
    if (!S_ISREG(before.st_mode)) throw notRegular();
    // Without O_NONBLOCK a FIFO put in place since the check would hold the open until some
    // writer appears; with it the open returns at once and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Error("RegularFile", 2, "Cannot open " + name + ": " + std::strerror(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw notRegular();
    }
    // Reads of a regular file wait for the disk only; they need no non-blocking mode, and some
    // file systems would answer EAGAIN in it.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t RegularFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::ptrdiff_t RegularFile::read(std::span<std::uint8_t> buffer) {
    while (true) {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count >= 0 || errno != EINTR) return count;
    }
}

std::int64_t RegularFile::seek(std::int64_t offset, int whence) {
    return static_cast<std::int64_t>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

}  // namespace ulvano

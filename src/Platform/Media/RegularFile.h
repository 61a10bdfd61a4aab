#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace ulvano {

// A file open for reading that is known to be a regular file. Anything else at the path (a FIFO,
// a device node, a socket, a directory) is refused without being opened, or, when the path was
// swapped between the check and the open, without waiting: the open never blocks for a writer
// and nothing is read from it. Closed by its destructor.
class RegularFile {
public:
    // Throws Error("RegularFile", 1, "Not a regular file: <name>") or
    // Error("RegularFile", 2, "Cannot open <name>: <reason>").
    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int descriptor() const { return fd_; }
    // The size now, in bytes; -1 when it cannot be read.
    std::int64_t size() const;
    // Reads up to buffer.size() bytes at the current position: the count read, 0 at the end,
    // -1 with errno set on failure.
    std::ptrdiff_t read(std::span<std::uint8_t> buffer);
    // Moves the position as lseek(2) does (SEEK_SET, SEEK_CUR, SEEK_END): the new position, or
    // -1 with errno set.
    std::int64_t seek(std::int64_t offset, int whence);

private:
    int fd_ = -1;
};

}  // namespace ulvano

#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ulvano {

// Which file a path named when it was last read or written: a rename over it by another copy
// makes a new one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileIdentity&) const = default;
    static FileIdentity of(const struct stat& info);
};

// The settings document's file on disk, shared by every running copy: read without ever
// waiting on what is not a regular file, written atomically (a temporary file in the same
// folder, flushed, then renamed over the document, so a crash leaves either the old or the new
// one) under an advisory lock on the folder, kept aside under a new name when it cannot be
// used, and cleared of the temporary files of writes that were cut off. Knows nothing of what
// the document holds. Not thread-safe: the store's writer uses it (reads also happen at load).
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }
    std::filesystem::path folder() const { return file_.parent_path(); }

    // A read error that is not an errno value: the path holds something other than a regular
    // file (a named pipe, a socket, a device, a folder).
    static constexpr int notRegularFile = -1;
    static std::string describeReadError(int error);

    struct Read {
        // The bytes; none when the file cannot be read (`error`).
        std::optional<std::string> text;
        // An errno value (ENOENT: nothing there; EFBIG: more than the limit) or notRegularFile.
        int error = 0;
        FileIdentity identity;
    };
    // At most `limit` bytes. Anything but a regular file is refused before it is opened; one
    // swapped in between the look and the open is opened without waiting (a named pipe would
    // hold a plain open until some writer came) and refused then.
    Read read(std::uintmax_t limit) const;
    // The identity of what the path names now; none when nothing is there (errno ENOENT) or
    // it cannot be looked at (errno says why).
    std::optional<FileIdentity> identity() const;

    // Makes the folder; on failure, false and the cause in `failure`.
    bool makeFolder(std::string& failure) const;

    // Holds an exclusive advisory lock on the folder while it lives. Every copy takes it around
    // its read-change-write of the document, so no write is made on top of a document that
    // another write is replacing. A copy holds it for one write, a few milliseconds: one that
    // waits longer than `limit` is blocked by some other process, and the write is tried again
    // later rather than the writer (and with it the quit) waiting on that process; `abandoned`
    // ends the wait at once. Where the file system offers no such lock the write goes ahead
    // unlocked: it is still atomic.
    class FolderLock {
    public:
        FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                   const std::atomic<bool>& abandoned);
        ~FolderLock();
        FolderLock(const FolderLock&) = delete;
        FolderLock& operator=(const FolderLock&) = delete;
        // Another process held the lock past the limit.
        bool busy() const { return busy_; }

    private:
        int fd_;
        bool busy_ = false;
    };

    struct Written {
        // The written file's identity; none on failure, with the cause in `failure` (or, when the
        // write went through but another copy's was renamed over it at once, no cause).
        std::optional<FileIdentity> identity;
        std::string failure;
        // The name of the temporary file the write used, for telling it from another copy's.
        std::string temporary;
    };
    // Writes `text` atomically (the temporary file is removed when the write fails).
    Written write(const std::string& text) const;

    // Whether `name` is one of a write's temporary files ("defaults.json.XXXXXX").
    bool isTemporaryName(std::string_view name) const;
    // Removes the temporary files older than `age`, which no live write can still be using. Call
    // it under the folder's lock, so no other copy's write is under way; the age also spares one
    // of a copy on a file system without the lock.
    void removeStaleTemporaries(std::chrono::seconds age) const;

    // A free name beside the document ("defaults.json.corrupt-<time>") for a copy of it that is
    // not to be lost.
    std::filesystem::path asideName() const;
    // Copies the document there; nothing when that fails.
    std::optional<std::filesystem::path> copyAside() const;
    // Renames the document there: the name, or the error.
    std::optional<std::filesystem::path> setAside(std::error_code& error) const;

private:
    const std::filesystem::path file_;
};

}  // namespace ulvano

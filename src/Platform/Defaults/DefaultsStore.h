#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Observable/Subject.h"

namespace ulvano {

class SerialQueue;
class Timer;

// The user's settings: a typed key-value store kept in one JSON document.
//
// An assignment changes the document in memory (a read right after it sees the new value)
// and returns at once; the store's own writer thread then writes it. Assignments that arrive
// while a write runs are coalesced. `flush()` waits until everything assigned before it is on
// disk; the application calls `flushAll()` on its way out, and destroying a store flushes it.
//
// Several running copies (one per display) share the file. A write therefore stores only the
// keys this store changed since its last write, on top of the document as it is on disk at
// that moment: under an advisory lock (`flock` on the document's folder) it reads the file,
// applies its own keys and writes the result atomically (a temporary file in the same folder,
// flushed, then renamed over the document), so a crash leaves either the old or the new one.
// The store watches the folder (inotify, on the writer thread) and takes what another copy
// wrote for every key it has no unwritten change of its own to; the keys so taken are sent on
// the main queue (`otherCopyChanges()`).
//
// Values of keys nobody reads and values a reader refuses stay untouched until assigned.
// A document that does not parse, nests deeper than `maximumNesting` or is larger than the
// largest document the store reads (`maximumDocumentBytes`) is renamed aside (a
// ".corrupt-<time>" suffix) and an empty store loads in its place. One that parses once its
// text that is not UTF-8 is read as U+FFFD loads that way, and a copy of the file as it was
// is kept under such a name. A document that exists but cannot be read (permissions, I/O
// error) is never written over during the session: the store runs on defaults in memory and
// says so. The store never writes a document it would refuse to read: one whose indented
// form would be too large is written compact, and a change that would make even that too
// large is refused. Nothing the user stored is lost silently.
//
// All members are thread-safe (one mutex). Owners of the same file in one process share one
// instance (`forFile`).
class DefaultsStore {
public:
    // Loads `file`; a missing file is an empty store. Prefer `forFile`. `maximumBytes` is the
    // largest document read and written (tests give a small one).
    explicit DefaultsStore(std::filesystem::path file, std::uintmax_t maximumBytes = maximumDocumentBytes);
    // Flushes, then stops watching and stops the writer thread.
    ~DefaultsStore();
    DefaultsStore(const DefaultsStore&) = delete;
    DefaultsStore& operator=(const DefaultsStore&) = delete;

    // The one live instance for `file`, created on first request.
    static std::shared_ptr<DefaultsStore> forFile(const std::filesystem::path& file);
    // $XDG_CONFIG_HOME/ulvano/defaults.json, with ~/.config when XDG_CONFIG_HOME is unset or
    // not absolute; the home is $HOME, or the user's entry in the password database when HOME
    // is unset or empty.
    static std::filesystem::path standardPath();
    // forFile(standardPath()).
    static std::shared_ptr<DefaultsStore> standard();

    const std::filesystem::path& file() const { return file_; }

    bool contains(const std::string& key) const;
    // The stored JSON value, whatever its type.
    std::optional<nlohmann::json> value(const std::string& key) const;
    // Typed reads: no value when the key is absent or holds another type.
    std::optional<std::string> string(const std::string& key) const;
    // Any JSON number.
    std::optional<double> number(const std::string& key) const;
    // A JSON number with an integral value that fits in 64 bits.
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

    // Each assignment stores the value in memory and hands the key to the writer thread; it
    // never waits for the disk. A write that fails is logged (once per cause); the value stays
    // in memory. A value that cannot be written as JSON (text that is not UTF-8), or one that
    // would make the document larger than the store reads back, is refused with a line on
    // standard error: the stored value stays and false is returned.
    bool setValue(const std::string& key, nlohmann::json value);
    void setString(const std::string& key, std::string value);
    // NaN and infinities cannot be written in JSON: they are refused with a log line and the
    // stored value stays. Returns whether the value was taken.
    bool setNumber(const std::string& key, double value);
    void setInteger(const std::string& key, std::int64_t value);
    void setBoolean(const std::string& key, bool value);
    void remove(const std::string& key);

    // Returns once every assignment made before the call is on disk (or its write failed).
    // Safe from any thread, also from several at once.
    void flush();
    // flush() on every live store: the application's quit path calls it.
    static void flushAll();

    // False when the document could not be read at load: nothing is written this session.
    bool isWritable() const;

    // The keys whose values this store took from a write of another copy (changed or removed),
    // sent on the main queue once they are taken; nothing is sent while no main queue is
    // installed. Never the store's own assignments.
    const Subject<std::vector<std::string>>& otherCopyChanges() const { return *otherCopyChanges_; }

    // The largest document the store reads (and so writes), in bytes, unless created with another.
    static constexpr std::uintmax_t maximumDocumentBytes = std::uintmax_t{64} << 20;

    // Deepest nesting of arrays and objects a document may have. Deeper documents are refused
    // at load: every copy and dump of such a value recurses once per level.
    static constexpr int maximumNesting = 64;
    // Whether the JSON text nests arrays and objects deeper than `limit`. Counts brackets
    // outside strings without parsing, so any input costs one pass and no recursion.
    static bool nestsDeeperThan(std::string_view text, int limit);

private:
    // Which file a path named when it was last read or written: a rename over it by another
    // copy makes a new one.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool operator==(const FileIdentity&) const = default;
        static FileIdentity of(const struct stat& info);
    };
    // The identity of what the path names now; none when nothing is there (errno ENOENT) or
    // it cannot be looked at.
    std::optional<FileIdentity> identityOnDisk() const;
    // What reading the document gave.
    struct Disk {
        enum class State { missing, loaded, setAside, unreadable } state = State::missing;
        nlohmann::json document = nlohmann::json::object();
        std::optional<FileIdentity> identity;
        int error = 0;
    };
    enum class ReadPurpose { load, write, watch };

    void load();
    // Reads the document. For `load` and `write` a document that cannot be used is set aside
    // (or copied aside when only its non-UTF-8 bytes were repaired), as at start; `watch`
    // changes nothing on disk and says nothing.
    Disk readDocument(ReadPurpose purpose);
    bool setAside(const char* reason, bool atLoad);
    // A free name beside the document for a copy of it that is not to be lost.
    std::filesystem::path asideName() const;
    // Copies the document there; nothing when that fails.
    std::optional<std::filesystem::path> copyAside() const;
    void changedLocked();
    void writeDocument();
    // Writes `text` atomically; the written file's identity, or nothing on failure.
    std::optional<FileIdentity> writeText(const std::string& text);
    // Makes the document's folder; false (said once) when it cannot be made.
    bool makeFolder();
    void reportWriteFailure(const std::string& message);

    // Puts `value` under `key` (nothing: removes it), keeping the compact size in step.
    // `valueBytes`, when known, is the value's compact size.
    void putLocked(const std::string& key, std::optional<nlohmann::json> value,
                   std::optional<std::uintmax_t> valueBytes = std::nullopt);
    // Takes `disk` for every key without an unwritten change of this store; returns the keys
    // whose values changed.
    std::vector<std::string> adoptLocked(const nlohmann::json& disk);
    void sendOtherCopyChanges(std::vector<std::string> keys);
    std::uintmax_t compactBytesLocked() const;

    void startWatching();
    void watchFolder();
    void awaitWatchEvents();
    void takeOtherCopyChanges();
    void stopWatching();

    const std::filesystem::path file_;
    const std::uintmax_t maximumBytes_;
    mutable std::mutex mutex_;
    nlohmann::json document_ = nlohmann::json::object();
    // Bytes of each `"key":value` member in compact form, and their sum.
    std::map<std::string, std::uintmax_t> memberBytes_;
    std::uintmax_t memberBytesTotal_ = 0;
    // Keys assigned since the last write began; those of the write under way.
    std::set<std::string> changed_;
    std::set<std::string> writing_;
    // The file whose content `document_` holds for every key not changed here.
    std::optional<FileIdentity> known_;
    bool writable_ = true;
    bool writeScheduled_ = false;
    bool reportedUnwritable_ = false;
    bool reloadScheduled_ = false;
    const std::shared_ptr<Subject<std::vector<std::string>>> otherCopyChanges_ =
        std::make_shared<Subject<std::vector<std::string>>>();

    // Writer-thread state.
    std::string lastWriteFailure_;
    int watch_ = -1;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
    std::unique_ptr<Timer> rewatch_;

    // Declared last: destroyed first, after its last write, while the document still exists.
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace ulvano

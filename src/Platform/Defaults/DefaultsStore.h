#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ulvano {

class SerialQueue;

// The user's settings: a typed key-value store kept in one JSON document.
//
// An assignment changes the document in memory (a read right after it sees the new value)
// and returns at once; the store's own writer thread then writes the document, atomically (a
// temporary file in the same folder, flushed, then renamed over the document), so a crash
// leaves either the old or the new document. Assignments that arrive while a write runs are
// coalesced: the next write takes the newest document. `flush()` waits until everything
// assigned before it is on disk; the application calls `flushAll()` on its way out, and
// destroying a store flushes it too.
//
// Values of keys nobody reads and values a reader refuses stay untouched until assigned.
// A document that does not parse, or nests deeper than `maximumNesting`, is renamed aside (a
// ".corrupt-<time>" suffix) and an empty store loads in its place. One that parses once its
// text that is not UTF-8 is read as U+FFFD loads that way, and a copy of the file as it was
// is kept under such a name. A document that exists but
// cannot be read (permissions, I/O error) is never written over during the session: the
// store runs on defaults in memory and says so. Nothing the user stored is lost silently.
//
// All members are thread-safe (one mutex). Several owners of the same file must share one
// instance (`forFile`): two instances would each write back their own view and drop the
// other's keys.
class DefaultsStore {
public:
    // Loads `file`; a missing file is an empty store. Prefer `forFile`.
    explicit DefaultsStore(std::filesystem::path file);
    // Flushes, then stops the writer thread.
    ~DefaultsStore();
    DefaultsStore(const DefaultsStore&) = delete;
    DefaultsStore& operator=(const DefaultsStore&) = delete;

    // The one live instance for `file`, created on first request.
    static std::shared_ptr<DefaultsStore> forFile(const std::filesystem::path& file);
    // $XDG_CONFIG_HOME/ulvano/defaults.json, with ~/.config when XDG_CONFIG_HOME is unset or
    // not absolute.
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

    // Each assignment stores the value in memory and hands the document to the writer thread;
    // it never waits for the disk. A write that fails is logged; the value stays in memory.
    // A value that cannot be written as JSON (text that is not UTF-8) is refused with a line on
    // standard error, and the stored value stays.
    void setValue(const std::string& key, nlohmann::json value);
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

    // Deepest nesting of arrays and objects a document may have. Deeper documents are refused
    // at load: every copy and dump of such a value recurses once per level.
    static constexpr int maximumNesting = 64;
    // Whether the JSON text nests arrays and objects deeper than `limit`. Counts brackets
    // outside strings without parsing, so any input costs one pass and no recursion.
    static bool nestsDeeperThan(std::string_view text, int limit);

private:
    void load();
    void setAside(const char* reason);
    // A free name beside the document for a copy of it that is not to be lost.
    std::filesystem::path asideName() const;
    // Copies the document there; nothing when that fails.
    std::optional<std::filesystem::path> copyAside() const;
    void changedLocked();
    void writeDocument();
    bool writeText(const std::string& text);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json document_ = nlohmann::json::object();
    bool writable_ = true;
    bool writeScheduled_ = false;
    bool reportedUnwritable_ = false;
    // Declared last: destroyed first, after its last write, while the document still exists.
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace ulvano

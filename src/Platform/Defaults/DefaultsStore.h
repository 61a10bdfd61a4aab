#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/FolderWatch.h"
#include "Platform/Defaults/SettingsDocument.h"
#include "Platform/Defaults/SettingsFile.h"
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
// A write that fails (a full or read-only disk, the folder locked by another process for longer
// than `lockLimit`, a file that cannot be read) keeps its keys pending: it is tried again after a
// short pause that grows to `retryLimit`, and at once when anything changes in the folder. The
// quit makes a last try (`finishAll`) and logs the keys it could not store. The writer never
// waits on the disk for long: the file is opened without waiting, and anything at its path
// that is not a regular file (a named pipe, a device) is refused with one log line, at start
// and in the watch. When the file disappears while the store runs (the folder removed), the
// store writes what it holds again instead of taking the removal as a change. A key can be
// given a merge (`setMerger`): a write then joins this copy's value with the one another copy
// stored since, instead of replacing it. The store removes the temporary files of writes that
// were cut off (a killed copy) once they are old enough not to be a live copy's, at the first
// write and again now and then while writing.
//
// Values of keys nobody reads and values a reader refuses stay untouched until assigned.
// A document that does not parse, nests deeper than `maximumNesting` or is larger than the
// largest document the store reads (`maximumDocumentBytes`) is renamed aside (a
// ".corrupt-<time>" suffix) and an empty store loads in its place. One that parses once its
// text that is not UTF-8 is read as U+FFFD loads that way, and a copy of the file as it was
// is kept under such a name; one that cannot be set aside either is not written this session.
// A path that cannot be read at start (a named pipe, a socket, a folder, a link to a device, a
// link loop, a file without read permission, an I/O error) starts the session on defaults,
// said once, and its changes wait as for a fault that begins while the store runs: once the
// path can be read or made, a write reads what is there, puts them on top and writes the
// result. Nothing is ever written over what could not be read, and what is still unstored at
// the quit is named in the log. The store never writes a document it would refuse to read:
// one whose indented form would be too large is written compact, and a change that would make
// even that too large is refused. Nothing the user stored is lost silently.
//
// It is made of three pieces, each of which reads on its own: `SettingsFile`, the file (read
// without waiting, locked atomic write, the names aside, stale temporaries); `FolderWatch`,
// the watch of its folder; `SettingsDocument`, the values with this copy's unwritten changes
// and how they go on top of another copy's document (the merges). This class joins them: its
// lock, the writer thread, the retries, the quit and the notices.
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

    const std::filesystem::path& file() const { return file_.path(); }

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
    // never waits for the disk. A write that fails is logged (once per cause) and tried again;
    // the value stays in memory. A value that cannot be written as JSON (text that is not UTF-8), or one that
    // would make the document larger than the store reads back, is refused with a line on
    // standard error: the stored value stays and false is returned.
    bool setValue(const std::string& key, nlohmann::json value);
    // An edit of `madeOn`, a value this store gave for `key`. When the store holds another
    // value by now (its watch took one another copy wrote since the read), a key with a merge
    // joins the edit with the value held now, as a write joins it with the file: the one change
    // made here is carried over, and nothing the other copy did is undone. Otherwise (or for a
    // key without a merge) as setValue(key, value).
    bool setValue(const std::string& key, nlohmann::json value, const nlohmann::json& madeOn);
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
    // flush() on every live store.
    static void flushAll();
    // The quit's last try: every live store writes what it still holds, waiting at most `limit`
    // for all of them; what could not be written is logged by key. The stores write nothing
    // afterwards and their destruction does not wait on the folder. Returns whether every store
    // had written everything.
    static bool finishAll(std::chrono::nanoseconds limit);

    // Keys assigned here and not on disk yet (a write pending, under way or failed).
    std::vector<std::string> unwrittenKeys() const;

    // How another copy's value of `key` is joined with this copy's at a write: `base` is the
    // value both started from (null when there was none), `mine` this copy's, `theirs` the one
    // on disk now. Called on the writer thread under the store's lock: it must not call back.
    using Merger = SettingsDocument::Merger;
    void setMerger(const std::string& key, Merger merger);

    // False when the document at load could not be used and could not be set aside either:
    // nothing is written over it this session.
    bool isWritable() const;

    // The keys whose values this store took from a write of another copy (changed or removed),
    // sent on the main queue once they are taken; nothing is sent while no main queue is
    // installed. Never the store's own assignments.
    const Subject<std::vector<std::string>>& otherCopyChanges() const { return *otherCopyChanges_; }

    // The largest document the store reads (and so writes), in bytes, unless created with another.
    static constexpr std::uintmax_t maximumDocumentBytes = std::uintmax_t{64} << 20;
    // The longest a write waits for another process's lock on the folder before it tries later.
    static constexpr std::chrono::milliseconds lockLimit{1000};
    // The pause before the first retry of a failed write, and the longest one.
    static constexpr std::chrono::milliseconds firstRetry{250};
    static constexpr std::chrono::milliseconds retryLimit{2000};
    // A temporary file of the store's older than this is left by a write that never ended.
    static constexpr std::chrono::seconds staleTemporaryAge{30};

    // Deepest nesting of arrays and objects a document may have. Deeper documents are refused
    // at load: every copy and dump of such a value recurses once per level.
    static constexpr int maximumNesting = 64;
    // Whether the JSON text nests arrays and objects deeper than `limit`. Counts brackets
    // outside strings without parsing, so any input costs one pass and no recursion.
    static bool nestsDeeperThan(std::string_view text, int limit);

private:
    // What reading the document gave.
    struct Disk {
        enum class State { missing, loaded, setAside, unreadable } state = State::missing;
        nlohmann::json document = nlohmann::json::object();
        std::optional<FileIdentity> identity;
        // An errno value, or SettingsFile::notRegularFile.
        int error = 0;
    };
    enum class ReadPurpose { load, write, watch };

    bool assign(const std::string& key, nlohmann::json value, const nlohmann::json* madeOn);
    void load();
    // Reads the document. For `load` and `write` a document that cannot be used is set aside
    // (or copied aside when only its non-UTF-8 bytes were repaired), as at start; `watch`
    // changes nothing on disk and says nothing.
    Disk readDocument(ReadPurpose purpose);
    bool setAside(const char* reason, bool atLoad);
    void changedLocked();

    // ---- The writer thread ----

    void writeDocument();
    // After a failed write: the changes wait, and the next try comes after a pause that
    // doubles up to retryLimit.
    void giveUp();
    void scheduleRetry();
    // A failed write is waiting for its retry: any change in the folder tries again now.
    void retryNow();
    // The quit's try: writes what is pending unless nothing is.
    void lastTry();
    // Logs the keys still unwritten, which are lost from now on.
    void reportLost(bool timedOut);
    // Whether this write removes stale temporary files (see SettingsFile).
    bool sweepDue() const;
    // Logs, once while it lasts, that the path holds something other than a regular file.
    void sayNotRegular();
    void reportWriteFailure(const std::string& message);
    // The file was there and is gone: what this store holds is written again.
    void writeBackLocked();
    void sendOtherCopyChanges(std::vector<std::string> keys);

    void startWatching();
    void takeWatchEvents(const FolderWatch::Events& events);
    void takeOtherCopyChanges();
    void stopWatching();

    const std::uintmax_t maximumBytes_;
    SettingsFile file_;
    mutable std::mutex mutex_;
    SettingsDocument document_;
    // The file whose content `document_` holds for every key not changed here.
    std::optional<FileIdentity> known_;
    bool writable_ = true;
    bool writeScheduled_ = false;
    bool reportedUnwritable_ = false;
    // The quit's last try has run: nothing more is written.
    bool finished_ = false;
    // The cause of the last failed write, for the quit's report.
    std::string failureCause_;
    // Set when the quit stopped waiting: a write under way gives up its wait for the lock.
    std::atomic<bool> abandoned_{false};
    const std::shared_ptr<Subject<std::vector<std::string>>> otherCopyChanges_ =
        std::make_shared<Subject<std::vector<std::string>>>();

    // Writer-thread state.
    std::string lastWriteFailure_;
    bool notRegularSaid_ = false;
    std::chrono::milliseconds retryDelay_{0};
    std::unique_ptr<Timer> retry_;
    // When this store last removed stale temporary files; whether the watch saw one of another
    // copy's since; the names of this store's own since the watch last read its events.
    std::optional<std::chrono::steady_clock::time_point> lastSweep_;
    bool temporarySeen_ = false;
    std::set<std::string> ownTemporaries_;
    std::unique_ptr<FolderWatch> watch_;

    // Declared last: destroyed first, after its last write, while the document still exists.
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace ulvano

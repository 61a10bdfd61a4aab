#include "Platform/Defaults/DefaultsStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Base/LossyUtf8.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

struct LiveStores {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<DefaultsStore>> stores;
};

LiveStores& liveStores() {
    static LiveStores instance;
    return instance;
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file, std::uintmax_t maximumBytes)
    : maximumBytes_(maximumBytes),
      file_(std::move(file)),
      document_(maximumBytes),
      writer_(std::make_unique<SerialQueue>("com.ulvano.defaults")) {
    load();
    if (writable_) writer_->post([this] { startWatching(); });
}

DefaultsStore::~DefaultsStore() {
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        finished = finished_;
    }
    try {
        // After the writes already posted; a failed one gets its last try here, unless the
        // quit's has run.
        writer_->sync([this] {
            lastTry();
            stopWatching();
        });
    } catch (const Error&) {
        // The writer has stopped: nothing is watched any more.
    }
    if (!finished) reportLost(false);
    writer_->stop();
}

std::shared_ptr<DefaultsStore> DefaultsStore::forFile(const std::filesystem::path& file) {
    LiveStores& live = liveStores();
    std::error_code ec;
    std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
    if (ec) key = std::filesystem::absolute(file, ec).lexically_normal();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.stores, [](const auto& entry) { return entry.second.expired(); });
    if (auto existing = live.stores[key].lock()) return existing;
    auto store = std::make_shared<DefaultsStore>(key);
    live.stores[key] = store;
    return store;
}

void DefaultsStore::flushAll() {
    std::vector<std::shared_ptr<DefaultsStore>> stores;
    {
        LiveStores& live = liveStores();
        std::lock_guard lock(live.mutex);
        for (const auto& entry : live.stores)
            if (auto store = entry.second.lock()) stores.push_back(std::move(store));
    }
    for (const auto& store : stores) store->flush();
}

bool DefaultsStore::finishAll(std::chrono::nanoseconds limit) {
    std::vector<std::shared_ptr<DefaultsStore>> stores;
    {
        LiveStores& live = liveStores();
        std::lock_guard lock(live.mutex);
        for (const auto& entry : live.stores)
            if (auto store = entry.second.lock()) stores.push_back(std::move(store));
    }
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
    };
    // Counts a store off when its try has run, or when the writer dropped it unrun.
    struct Ticket {
        explicit Ticket(std::shared_ptr<Pending> counted) : pending(std::move(counted)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            std::lock_guard lock(pending->mutex);
            --pending->left;
            pending->done.notify_all();
        }
        const std::shared_ptr<Pending> pending;
    };
    const auto pending = std::make_shared<Pending>();
    pending->left = stores.size();
    for (const auto& store : stores) {
        auto ticket = std::make_shared<Ticket>(pending);
        store->writer_->post([weak = std::weak_ptr(store), ticket = std::move(ticket)] {
            if (const auto alive = weak.lock()) alive->lastTry();
        });
    }
    bool done = false;
    {
        std::unique_lock lock(pending->mutex);
        done = pending->done.wait_for(lock, limit, [&] { return pending->left == 0; });
    }
    for (const auto& store : stores) {
        // A write still waiting for the folder's lock stops waiting.
        if (!done) store->abandoned_.store(true);
        store->reportLost(!done);
    }
    return done;
}

std::vector<std::string> DefaultsStore::unwrittenKeys() const {
    std::lock_guard lock(mutex_);
    return document_.unwrittenKeys();
}

void DefaultsStore::setMerger(const std::string& key, Merger merger) {
    std::lock_guard lock(mutex_);
    document_.setMerger(key, std::move(merger), known_.has_value());
}

bool DefaultsStore::nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

// The user's home: $HOME, else the password database's entry, which a process started without
// HOME (a service, `env -i`) still has.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result = 0;
    while ((result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (result == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    Log::error("[Defaults] HOME is not set and the password database names no home for user %u; settings go under /",
               static_cast<unsigned>(::getuid()));
    return "/";
}

}  // namespace

std::filesystem::path DefaultsStore::standardPath() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        base = homeFolder() / ".config";
    }
    return base / "ulvano" / "defaults.json";
}

std::shared_ptr<DefaultsStore> DefaultsStore::standard() { return forFile(standardPath()); }

void DefaultsStore::load() {
    Disk disk = readDocument(ReadPurpose::load);
    std::lock_guard lock(mutex_);
    if (disk.state == Disk::State::unreadable) {
        if (disk.error == 0) {
            // A document that cannot be used and could not be kept aside (said): a write would
            // put this session's settings in its place, and it would be lost.
            writable_ = false;
            return;
        }
        // Something at the path that cannot be read now (a named pipe, a folder, a link loop, a
        // file left root-owned by a run under sudo, an I/O error): the session starts on
        // defaults and its changes wait, as when such a path turns up while the store runs.
        // Once the path can be read or made, a write reads what is there, puts them on top and
        // writes the result; nothing is ever written over what could not be read.
        if (disk.error == SettingsFile::notRegularFile)
            sayNotRegular();
        else
            Log::dataError("[Defaults] Cannot read %s: %s; defaults are used, and the changes of this session are "
                           "stored once it can be read",
                           file_.path().c_str(), SettingsFile::describeReadError(disk.error).c_str());
        return;
    }
    document_.load(disk.document);
    known_ = disk.identity;
}

DefaultsStore::Disk DefaultsStore::readDocument(ReadPurpose purpose) {
    Disk disk;
    const bool quiet = purpose == ReadPurpose::watch;
    const auto unusable = [&](const char* reason) {
        disk.state = !quiet && setAside(reason, purpose == ReadPurpose::load) ? Disk::State::setAside
                                                                               : Disk::State::unreadable;
        disk.identity.reset();
        return disk;
    };
    const auto read = file_.read(maximumBytes_);
    if (!read.text) {
        if (read.error == ENOENT) return disk;
        if (read.error == EFBIG) return unusable("it is too large");
        disk.state = Disk::State::unreadable;
        disk.error = read.error;
        return disk;
    }
    const std::string& text = *read.text;
    disk.identity = read.identity;
    // The document's own object is one level more than the values it holds.
    if (nestsDeeperThan(text, maximumNesting + 1)) return unusable("it nests deeper than 64 levels");
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        // Text that is not UTF-8 in an otherwise sound document costs only the bad bytes: each
        // becomes U+FFFD and every other setting loads. The file as it was is copied aside.
        const std::string repaired = decodeLossyUtf8(text);
        if (repaired != text) parsed = nlohmann::json::parse(repaired, nullptr, false);
        if (parsed.is_discarded()) return unusable("it is not valid JSON");
        if (parsed.is_object() && !quiet) {
            const auto copy = file_.copyAside();
            Log::dataError("[Defaults] %s holds text that is not UTF-8; each bad byte reads as U+FFFD and the file as "
                           "it was is kept as %s",
                           file_.path().c_str(), copy ? copy->c_str() : "(no copy: it could not be made)");
        }
    }
    if (!parsed.is_object()) return unusable("it does not hold a JSON object");
    disk.state = Disk::State::loaded;
    disk.document = std::move(parsed);
    return disk;
}

bool DefaultsStore::setAside(const char* reason, bool atLoad) {
    std::error_code ec;
    const auto aside = file_.setAside(ec);
    if (!aside) {
        // Not kept aside, so not to be written over either.
        Log::dataError("[Defaults] %s cannot be read because %s, and it cannot be set aside: %s; %s",
                       file_.path().c_str(), reason, ec.message().c_str(),
                       atLoad ? "defaults are used and the file is not written this session"
                              : "it is not written over");
        return false;
    }
    Log::dataError("[Defaults] %s cannot be read because %s; it was kept aside as %s and %s", file_.path().c_str(),
                   reason, aside->c_str(),
                   atLoad ? "defaults are used" : "the settings of this session are written in its place");
    return true;
}

bool DefaultsStore::isWritable() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

void DefaultsStore::sendOtherCopyChanges(std::vector<std::string> keys) {
    if (keys.empty() || !MainQueue::isInstalled()) return;
    try {
        postToMain([changes = std::weak_ptr(otherCopyChanges_), keys = std::move(keys)] {
            if (const auto subject = changes.lock()) subject->send(keys);
        });
    } catch (const std::logic_error&) {
        // The main queue went away meanwhile: nobody is left to tell.
    }
}

void DefaultsStore::changedLocked() {
    if (!writable_) {
        if (!reportedUnwritable_) {
            reportedUnwritable_ = true;
            Log::dataError(
                "[Defaults] Cannot write %s: it could not be read at start; changes are kept until quit only",
                file_.path().c_str());
        }
        return;
    }
    if (finished_) return;
    // One write at a time is enough: it takes the newest values when it starts.
    if (writeScheduled_) return;
    writeScheduled_ = true;
    writer_->post([this] { writeDocument(); });
}

void DefaultsStore::giveUp() {
    // The changes stay pending and go with the next try.
    {
        std::lock_guard lock(mutex_);
        document_.abandonWrite();
        // The cause without "Cannot write <file>: ", for the quit's report.
        failureCause_ = lastWriteFailure_;
        for (const std::string& prefix : {"Cannot write " + file_.path().string() + ": ",
                                         "Cannot write " + file_.path().string() + " yet: "})
            if (failureCause_.starts_with(prefix)) failureCause_.erase(0, prefix.size());
        if (failureCause_.empty()) failureCause_ = "the write failed";
    }
    scheduleRetry();
}

void DefaultsStore::writeDocument() {
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
        if (!document_.hasChanges() || finished_ || !writable_) return;
        document_.beginWrite();
    }
    const std::string name = file_.path().string();
    if (std::string failure; !file_.makeFolder(failure)) {
        reportWriteFailure("Cannot write " + name + ": " + failure);
        return giveUp();
    }
    const SettingsFile::FolderLock folderLock(file_.folder(), lockLimit, abandoned_);
    if (folderLock.busy()) {
        reportWriteFailure("Cannot write " + name + " yet: another process holds the lock on " +
                           file_.folder().string());
        return giveUp();
    }
    if (sweepDue()) {
        lastSweep_ = std::chrono::steady_clock::now();
        temporarySeen_ = false;
        file_.removeStaleTemporaries(staleTemporaryAge);
    }

    const auto onDisk = file_.identity();
    std::optional<SettingsDocument::Composed> composed;
    {
        std::lock_guard lock(mutex_);
        // Nobody wrote since this store last read or wrote the file: what it holds is the file
        // with this store's changes on top, and the file need not be read again. Not so for a
        // merged key: what the watch took from another copy meanwhile was not joined with it.
        if (onDisk && onDisk == known_ && !document_.writesMergedKey()) composed = document_.whole();
    }
    if (!composed) {
        Disk disk = readDocument(ReadPurpose::write);
        if (disk.state == Disk::State::unreadable) {
            if (disk.error == SettingsFile::notRegularFile) {
                sayNotRegular();
                lastWriteFailure_ = "Cannot write " + name + ": it is not a regular file";
            } else {
                reportWriteFailure("Cannot write " + name + ": it cannot be read: " +
                                   (disk.error ? SettingsFile::describeReadError(disk.error)
                                               : "it cannot be set aside"));
            }
            return giveUp();
        }
        std::lock_guard lock(mutex_);
        // What was there is kept aside, or nothing is there any more (the folder was removed):
        // this session's view of the settings takes its place, every key of it, not only the
        // ones changed here.
        composed = disk.state == Disk::State::loaded ? document_.onto(std::move(disk.document)) : document_.whole();
    }
    if (composed->text.size() > maximumBytes_) {
        // This store's changes fit its own view, but not together with what another copy stored:
        // the keys that grow the document are not stored, and take the values on disk again.
        Disk disk = readDocument(ReadPurpose::write);
        if (disk.state != Disk::State::loaded) {
            reportWriteFailure("Cannot write " + name + ": it would be too large to read again");
            return giveUp();
        }
        {
            std::lock_guard lock(mutex_);
            composed = document_.shrinkingOnto(std::move(disk.document));
        }
        Log::dataError("[Defaults] Refused to store %s: with the settings another copy stored, %s would be larger "
                       "than the %ju bytes it may hold; the stored values stay",
                       composed->refused.c_str(), name.c_str(), maximumBytes_);
    }
    if (composed->text.size() > maximumBytes_) {
        // Cannot happen (what was read fitted, and only keys that shrink it were applied), but a
        // document too large to be read again must never be written.
        reportWriteFailure("Cannot write " + name + ": it would be too large to read again");
        return giveUp();
    }
    const auto written = file_.write(composed->text);
    // Its events are not another copy's (only a watching store reads them, and forgets the name then).
    if (!written.temporary.empty() && watch_ && watch_->watching()) ownTemporaries_.insert(written.temporary);
    if (!written.identity) {
        // No cause: it went through, and another copy's write was renamed over it at once.
        if (written.failure.empty())
            lastWriteFailure_.clear();
        else
            reportWriteFailure("Cannot write " + name + ": " + written.failure);
        return giveUp();
    }
    lastWriteFailure_.clear();
    std::vector<std::string> taken;
    bool recovered = false;
    {
        std::lock_guard lock(mutex_);
        taken = document_.written(std::move(*composed));
        known_ = written.identity;
        recovered = !failureCause_.empty();
        failureCause_.clear();
    }
    if (recovered) Log::info("[Defaults] Wrote %s: the changes that waited are stored", name.c_str());
    retryDelay_ = std::chrono::milliseconds(0);
    retry_.reset();
    notRegularSaid_ = false;
    // A folder made again by this write is watched again.
    if (watch_) watch_->lookAgain();
    sendOtherCopyChanges(std::move(taken));
}

void DefaultsStore::scheduleRetry() {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !document_.hasChanges()) return;
    }
    if (retry_ && !retry_->isCancelled()) return;
    retryDelay_ = retryDelay_.count() == 0 ? firstRetry : std::min(retryDelay_ * 2, retryLimit);
    retry_ = writer_->postAfter(retryDelay_, [this] {
        retry_.reset();
        writeDocument();
    });
}

void DefaultsStore::retryNow() {
    if (!retry_) return;
    retry_.reset();
    writeDocument();
}

void DefaultsStore::lastTry() {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !document_.hasChanges()) return;
    }
    retry_.reset();
    writeDocument();
}

void DefaultsStore::reportLost(bool timedOut) {
    std::vector<std::string> keys;
    std::string cause;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (!writable_) return;  // said at the first change
        keys = document_.unwrittenKeys();
        cause = failureCause_;
    }
    if (keys.empty()) return;
    std::string names;
    for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
    if (cause.empty()) cause = timedOut ? "the write did not end in time" : "the write failed";
    Log::dataError("[Defaults] Not stored in %s and lost: %s (%s)", file_.path().c_str(), names.c_str(), cause.c_str());
}

bool DefaultsStore::sweepDue() const {
    // At the first write; again whenever another copy's temporary file turned up (one killed
    // in its write leaves one), and at least every staleTemporaryAge while writing, since one
    // that turned up is not old enough to be removed at once.
    return !lastSweep_ || temporarySeen_ || std::chrono::steady_clock::now() - *lastSweep_ >= staleTemporaryAge;
}

void DefaultsStore::flush() {
    try {
        writer_->sync([] {});
    } catch (const Error&) {
        // The writer has stopped: there is nothing left to wait for.
    }
}

void DefaultsStore::reportWriteFailure(const std::string& message) {
    // A cause that stays (a folder that cannot be made) is said once, not at every change.
    if (message == lastWriteFailure_) return;
    lastWriteFailure_ = message;
    Log::dataError("[Defaults] %s", message.c_str());
}

void DefaultsStore::startWatching() {
    watch_ = std::make_unique<FolderWatch>(
        *writer_, file_.folder(), file_.path().filename().string(),
        [this](const FolderWatch::Events& events) { takeWatchEvents(events); }, [this] { takeOtherCopyChanges(); });
    // Without a watch, changes of other copies are still merged at each write; they are just
    // not seen before.
    if (!watch_->start()) watch_.reset();
}

void DefaultsStore::takeWatchEvents(const FolderWatch::Events& events) {
    if (events.folderLost) {
        // Its file went with it: what this store holds is written again (unless the folder is
        // back already and was read).
        if (!watch_->watching()) takeOtherCopyChanges();
    } else if (events.document) {
        takeOtherCopyChanges();
    }
    for (const auto& name : events.others)
        if (file_.isTemporaryName(name) && !ownTemporaries_.contains(name)) temporarySeen_ = true;
    // Every event of this store's own writes so far has been read.
    ownTemporaries_.clear();
    // Space freed, a lock file gone, the folder made writable again: a failed write may go
    // through now.
    if (events.anything || events.folderLost) retryNow();
}

void DefaultsStore::takeOtherCopyChanges() {
    {
        std::lock_guard lock(mutex_);
        if (!writable_ || finished_) return;
    }
    const auto onDisk = file_.identity();
    if (!onDisk && errno != ENOENT && errno != ENOTDIR) return;
    {
        std::lock_guard lock(mutex_);
        if (onDisk == known_) return;
        if (!onDisk) {
            // The file was removed (or its whole folder): no copy removes it, so this is not a
            // change to take. What this copy holds is written again.
            writeBackLocked();
            return;
        }
    }
    // A document that cannot be used is left for the next write to set aside; one that is not
    // a regular file is not even opened for long.
    Disk disk = readDocument(ReadPurpose::watch);
    if (disk.state == Disk::State::unreadable) {
        if (disk.error == SettingsFile::notRegularFile) sayNotRegular();
        return;
    }
    notRegularSaid_ = false;
    std::vector<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        if (disk.state == Disk::State::missing) {
            writeBackLocked();
            return;
        }
        taken = document_.adopt(disk.document);
        document_.rememberBases(disk.document);
        known_ = disk.identity;
    }
    sendOtherCopyChanges(std::move(taken));
}

void DefaultsStore::sayNotRegular() {
    // Once while it stays: the watch and every try of the writer meet it.
    if (notRegularSaid_) return;
    notRegularSaid_ = true;
    Log::dataError("[Defaults] %s is not a regular file; it is not read, and nothing is written over it; the "
                   "changes wait until it is gone",
                   file_.path().c_str());
}

void DefaultsStore::writeBackLocked() {
    if (!known_) return;  // never there: nothing was lost
    known_.reset();
    if (document_.values().empty()) return;
    Log::info("[Defaults] %s was removed while Ulvano runs; the settings it held are written again",
              file_.path().c_str());
    document_.changeAll();
    changedLocked();
}

void DefaultsStore::stopWatching() {
    retry_.reset();
    watch_.reset();
}

bool DefaultsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return document_.find(key) != nullptr;
}

std::optional<nlohmann::json> DefaultsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto* found = document_.find(key);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> DefaultsStore::string(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<double> DefaultsStore::number(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

std::optional<std::int64_t> DefaultsStore::integer(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (stored->is_number_integer()) {
        if (stored->is_number_unsigned() && stored->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return stored->get<std::int64_t>();
    }
    if (stored->is_number_float()) {
        const double d = stored->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<bool> DefaultsStore::boolean(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

bool DefaultsStore::setValue(const std::string& key, nlohmann::json value) {
    return assign(key, std::move(value), nullptr);
}

bool DefaultsStore::setValue(const std::string& key, nlohmann::json value, const nlohmann::json& madeOn) {
    return assign(key, std::move(value), &madeOn);
}

bool DefaultsStore::assign(const std::string& key, nlohmann::json value, const nlohmann::json* madeOn) {
    if (SettingsDocument::nestsDeeperThan(value, maximumNesting)) {
        Log::error("[Defaults] Refused to store a value nested deeper than %d levels under %s; the stored value stays",
                   maximumNesting, key.c_str());
        return false;
    }
    std::uintmax_t valueBytes = 0;
    try {
        valueBytes = SettingsDocument::compactSize(value);
    } catch (const nlohmann::json::exception& error) {
        Log::dataError("[Defaults] Refused to store the value of %s: %s; the stored value stays", key.c_str(),
                       error.what());
        return false;
    }
    std::lock_guard lock(mutex_);
    const auto assigned = document_.assign(key, std::move(value), valueBytes, madeOn);
    if (!assigned.taken) {
        Log::dataError("[Defaults] Refused to store the value of %s: the settings would take %ju bytes, more than the "
                       "%ju the store reads back; the stored value stays",
                       key.c_str(), assigned.bytes, maximumBytes_);
        return false;
    }
    changedLocked();
    return true;
}

void DefaultsStore::setString(const std::string& key, std::string value) { setValue(key, std::move(value)); }

bool DefaultsStore::setNumber(const std::string& key, double value) {
    if (!std::isfinite(value)) {
        Log::error("[Defaults] Refused to store %f under %s: JSON holds no such number; the stored value stays",
                   value, key.c_str());
        return false;
    }
    return setValue(key, value);
}

void DefaultsStore::setInteger(const std::string& key, std::int64_t value) { setValue(key, value); }

void DefaultsStore::setBoolean(const std::string& key, bool value) { setValue(key, value); }

void DefaultsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    document_.remove(key);
    changedLocked();
}

}  // namespace ulvano

#include "Platform/Defaults/DefaultsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Base/LossyUtf8.h"

namespace ulvano {
namespace {

// How often a store whose folder does not exist yet looks for it again to watch it.
constexpr auto kRewatchInterval = std::chrono::seconds(2);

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

// The file's bytes, or none (with `error`) when it cannot be read or holds more than `limit`.
// Anything but a regular file is refused with `notRegular` before it is opened; one swapped in
// between the look and the open is opened without waiting (a named pipe would hold a plain open
// until some writer came) and refused then.
std::optional<std::string> readFile(const std::filesystem::path& path, std::uintmax_t limit, int notRegular,
                                    int& error, struct stat& info) {
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular;
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular;
        ::close(fd);
        return std::nullopt;
    }
    // A regular file's reads wait for the disk only.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) <= limit)
        text.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > limit) {
            error = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// Whether `value` nests arrays and objects deeper than `limit` levels (a scalar is level 0).
// The recursion stops at the limit, so it is bounded whatever the value.
bool valueNestsDeeperThan(const nlohmann::json& value, int limit) {
    if (!value.is_structured()) return false;
    if (limit <= 0) return true;
    for (const auto& element : value)
        if (valueNestsDeeperThan(element, limit - 1)) return true;
    return false;
}

// Bytes of `value` as dump(indent) writes it, counted without making the text (a media library
// can be tens of megabytes); throws as dump() does.
std::uintmax_t textSize(const nlohmann::json& value, int indent,
                        nlohmann::json::error_handler_t handler = nlohmann::json::error_handler_t::strict) {
    struct Counter final : nlohmann::detail::output_adapter_protocol<char> {
        void write_character(char) override { ++bytes; }
        void write_characters(const char*, std::size_t length) override { bytes += length; }
        std::uintmax_t bytes = 0;
    };
    const auto counter = std::make_shared<Counter>();
    nlohmann::detail::serializer<nlohmann::json> serializer(counter, ' ', handler);
    serializer.dump(value, indent >= 0, false, indent >= 0 ? static_cast<unsigned>(indent) : 0);
    return counter->bytes;
}

std::uintmax_t compactSize(const nlohmann::json& value,
                           nlohmann::json::error_handler_t handler = nlohmann::json::error_handler_t::strict) {
    return textSize(value, -1, handler);
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Bytes of one `"key":value` member of a compact document.
std::uintmax_t memberBytes(const std::string& key, std::uintmax_t valueBytes) {
    return nlohmann::json(key).dump().size() + 1 + valueBytes;
}

// Holds an exclusive advisory lock on a folder while it lives; every copy of the application
// takes it around its read-change-write of the document, so no write is made on top of a
// document that another write is replacing. A copy holds it for one write, a few milliseconds:
// one that waits longer is blocked by some other process, and the write is tried again later
// rather than the writer (and with it the quit) waiting on that process. Where the file system
// offers no such lock the write goes ahead unlocked: it is still atomic.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds limit, const std::atomic<bool>& abandoned)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + limit;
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
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Another process held the lock past the limit.
    bool busy() const { return busy_; }

private:
    int fd_;
    bool busy_ = false;
};

// "defaults.json.XXXXXX": the name mkostemp gives a write's temporary file.
bool isTemporaryOf(const std::string& name, const std::string& document) {
    if (name.size() != document.size() + 7 || name.compare(0, document.size(), document) != 0 ||
        name[document.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(document.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

struct LiveStores {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<DefaultsStore>> stores;
};

LiveStores& liveStores() {
    static LiveStores instance;
    return instance;
}

}  // namespace

DefaultsStore::FileIdentity DefaultsStore::FileIdentity::of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<DefaultsStore::FileIdentity> DefaultsStore::identityOnDisk() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

struct DefaultsStore::Watcher {
    Watcher(asio::io_context& io, int fd) : descriptor(io, fd) {}
    asio::posix::stream_descriptor descriptor;
};

DefaultsStore::DefaultsStore(std::filesystem::path file, std::uintmax_t maximumBytes)
    : file_(std::move(file)),
      maximumBytes_(maximumBytes),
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
    std::set<std::string> keys(changed_.begin(), changed_.end());
    keys.insert(writing_.begin(), writing_.end());
    return {keys.begin(), keys.end()};
}

void DefaultsStore::setMerger(const std::string& key, Merger merger) {
    std::lock_guard lock(mutex_);
    mergers_[key] = std::move(merger);
    if (const auto it = document_.find(key); it != document_.end() && known_) bases_[key] = *it;
}

std::string DefaultsStore::describeReadError(int error) {
    if (error == notRegularFile) return "it is not a regular file";
    return std::strerror(error);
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
        if (disk.error == notRegularFile)
            sayNotRegular();
        else
            Log::dataError("[Defaults] Cannot read %s: %s; defaults are used, and the changes of this session are "
                           "stored once it can be read",
                           file_.c_str(), describeReadError(disk.error).c_str());
        return;
    }
    for (auto& [key, value] : disk.document.items()) putLocked(key, std::move(value));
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
    struct stat info {};
    int error = 0;
    const auto text = readFile(file_, maximumBytes_, notRegularFile, error, info);
    if (!text) {
        if (error == ENOENT) return disk;
        if (error == EFBIG) return unusable("it is too large");
        disk.state = Disk::State::unreadable;
        disk.error = error;
        return disk;
    }
    disk.identity = FileIdentity::of(info);
    // The document's own object is one level more than the values it holds.
    if (nestsDeeperThan(*text, maximumNesting + 1)) return unusable("it nests deeper than 64 levels");
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) {
        // Text that is not UTF-8 in an otherwise sound document costs only the bad bytes: each
        // becomes U+FFFD and every other setting loads. The file as it was is copied aside.
        const std::string repaired = decodeLossyUtf8(*text);
        if (repaired != *text) parsed = nlohmann::json::parse(repaired, nullptr, false);
        if (parsed.is_discarded()) return unusable("it is not valid JSON");
        if (parsed.is_object() && !quiet) {
            const auto copy = copyAside();
            Log::dataError("[Defaults] %s holds text that is not UTF-8; each bad byte reads as U+FFFD and the file as "
                           "it was is kept as %s",
                           file_.c_str(), copy ? copy->c_str() : "(no copy: it could not be made)");
        }
    }
    if (!parsed.is_object()) return unusable("it does not hold a JSON object");
    disk.state = Disk::State::loaded;
    disk.document = std::move(parsed);
    return disk;
}

std::filesystem::path DefaultsStore::asideName() const {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".corrupt-%lld", static_cast<long long>(std::time(nullptr)));
    std::filesystem::path aside = file_;
    aside += suffix;
    for (int n = 1; std::filesystem::exists(aside) && n < 1000; ++n) {
        aside = file_;
        aside += std::string(suffix) + "-" + std::to_string(n);
    }
    return aside;
}

std::optional<std::filesystem::path> DefaultsStore::copyAside() const {
    const auto aside = asideName();
    std::error_code ec;
    if (!std::filesystem::copy_file(file_, aside, ec) || ec) return std::nullopt;
    return aside;
}

bool DefaultsStore::setAside(const char* reason, bool atLoad) {
    const auto aside = asideName();
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
        // Not kept aside, so not to be written over either.
        Log::dataError("[Defaults] %s cannot be read because %s, and it cannot be set aside: %s; %s", file_.c_str(),
                       reason, ec.message().c_str(),
                       atLoad ? "defaults are used and the file is not written this session"
                              : "it is not written over");
        return false;
    }
    Log::dataError("[Defaults] %s cannot be read because %s; it was kept aside as %s and %s", file_.c_str(), reason,
                   aside.c_str(),
                   atLoad ? "defaults are used" : "the settings of this session are written in its place");
    return true;
}

bool DefaultsStore::isWritable() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

std::uintmax_t DefaultsStore::compactBytesLocked() const {
    // "{", the members, a comma between each two, "}".
    const std::uintmax_t members = memberBytes_.size();
    return 2 + memberBytesTotal_ + (members > 0 ? members - 1 : 0);
}

void DefaultsStore::putLocked(const std::string& key, std::optional<nlohmann::json> value,
                              std::optional<std::uintmax_t> valueBytes) {
    if (const auto old = memberBytes_.find(key); old != memberBytes_.end()) {
        memberBytesTotal_ -= old->second;
        memberBytes_.erase(old);
    }
    if (!value) {
        document_.erase(key);
        return;
    }
    const std::uintmax_t bytes = memberBytes(
        key, valueBytes ? *valueBytes : compactSize(*value, nlohmann::json::error_handler_t::replace));
    memberBytes_[key] = bytes;
    memberBytesTotal_ += bytes;
    document_[key] = std::move(*value);
}

void DefaultsStore::rememberBasesLocked(const nlohmann::json& disk) {
    for (const auto& [key, merger] : mergers_) {
        // A change still to be written keeps the base it was made on.
        if (changed_.contains(key)) continue;
        const auto it = disk.find(key);
        if (it == disk.end())
            bases_.erase(key);
        else
            bases_[key] = *it;
    }
}

std::vector<std::string> DefaultsStore::adoptLocked(const nlohmann::json& disk) {
    std::vector<std::string> taken;
    for (auto it = disk.begin(); it != disk.end(); ++it) {
        if (changed_.contains(it.key())) continue;
        const auto mine = document_.find(it.key());
        if (mine != document_.end() && *mine == it.value()) continue;
        putLocked(it.key(), it.value());
        taken.push_back(it.key());
    }
    std::vector<std::string> gone;
    for (auto it = document_.begin(); it != document_.end(); ++it)
        if (!disk.contains(it.key()) && !changed_.contains(it.key())) gone.push_back(it.key());
    for (const auto& key : gone) {
        putLocked(key, std::nullopt);
        taken.push_back(key);
    }
    return taken;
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
            Log::dataError("[Defaults] Cannot write %s: it could not be read at start; changes are kept until quit only",
                           file_.c_str());
        }
        return;
    }
    if (finished_) return;
    // One write at a time is enough: it takes the newest values when it starts.
    if (writeScheduled_) return;
    writeScheduled_ = true;
    writer_->post([this] { writeDocument(); });
}

namespace {

// Indented while that can be read again, compact otherwise. A value that cannot be written as
// JSON was refused when assigned; should one get here all the same, its bad text is written as
// U+FFFD rather than losing the rest of the document.
std::string render(const nlohmann::json& document, std::uintmax_t compactEstimate, std::uintmax_t limit) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    // The indented form is about twice the compact one: a large document is not even measured.
    const bool indent = compactEstimate < limit / 4 && textSize(document, 2, replace) < limit;
    return document.dump(indent ? 2 : -1, ' ', false, replace) + "\n";
}

}  // namespace

void DefaultsStore::writeDocument() {
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
        if (changed_.empty() || finished_ || !writable_) return;
        writing_ = std::move(changed_);
        changed_.clear();
    }
    const auto giveUp = [this] {
        // The changes stay pending and go with the next try.
        {
            std::lock_guard lock(mutex_);
            changed_.insert(writing_.begin(), writing_.end());
            writing_.clear();
            // The cause without "Cannot write <file>: ", for the quit's report.
            failureCause_ = lastWriteFailure_;
            for (const std::string& prefix : {"Cannot write " + file_.string() + ": ",
                                             "Cannot write " + file_.string() + " yet: "})
                if (failureCause_.starts_with(prefix)) failureCause_.erase(0, prefix.size());
            if (failureCause_.empty()) failureCause_ = "the write failed";
        }
        scheduleRetry();
    };
    if (!makeFolder()) return giveUp();
    const FolderLock folderLock(file_.parent_path(), lockLimit, abandoned_);
    if (folderLock.busy()) {
        reportWriteFailure("Cannot write " + file_.string() + " yet: another process holds the lock on " +
                           file_.parent_path().string());
        return giveUp();
    }
    if (sweepDue()) removeStaleTemporaries();

    const auto onDisk = identityOnDisk();
    std::string text;
    std::optional<nlohmann::json> merged;
    {
        std::lock_guard lock(mutex_);
        // Nobody wrote since this store last read or wrote the file: what it holds is the file
        // with this store's changes on top, and the file need not be read again. Not so for a
        // merged key: what the watch took from another copy meanwhile was not joined with it.
        const bool merges = std::any_of(writing_.begin(), writing_.end(),
                                        [&](const std::string& key) { return mergers_.contains(key); });
        if (onDisk && onDisk == known_ && !merges) text = render(document_, compactBytesLocked(), maximumBytes_);
    }
    std::vector<std::string> joined;
    // For each merged key written: this store's value when the write began, and what was written.
    std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> mergedWrites;
    if (text.empty()) {
        Disk disk = readDocument(ReadPurpose::write);
        if (disk.state == Disk::State::unreadable) {
            if (disk.error == notRegularFile) {
                sayNotRegular();
                lastWriteFailure_ = "Cannot write " + file_.string() + ": it is not a regular file";
            } else {
                reportWriteFailure("Cannot write " + file_.string() + ": it cannot be read: " +
                                   (disk.error ? describeReadError(disk.error) : "it cannot be set aside"));
            }
            return giveUp();
        }
        std::lock_guard lock(mutex_);
        if (disk.state != Disk::State::loaded) {
            // What was there is kept aside, or nothing is there any more (the folder was
            // removed): this session's view of the settings takes its place, every key of it,
            // not only the ones changed here.
            text = render(document_, compactBytesLocked(), maximumBytes_);
            for (const auto& key : writing_)
                if (const auto mine = document_.find(key); mine != document_.end() && mergers_.contains(key))
                    mergedWrites.emplace(key, std::pair(*mine, *mine));
        } else {
            merged = std::move(disk.document);
            for (const auto& key : writing_) {
                const auto mine = document_.find(key);
                if (mine == document_.end()) {
                    merged->erase(key);
                    continue;
                }
                const auto merger = mergers_.find(key);
                const auto theirs = merged->find(key);
                if (merger == mergers_.end() || theirs == merged->end()) {
                    (*merged)[key] = *mine;
                    continue;
                }
                const auto base = bases_.find(key);
                nlohmann::json both = merger->second(base == bases_.end() ? nlohmann::json() : base->second, *mine,
                                                     *theirs);
                mergedWrites.emplace(key, std::pair(*mine, both));
                (*merged)[key] = std::move(both);
            }
            text = render(*merged, compactBytesLocked(), maximumBytes_);
        }
    }
    if (text.size() > maximumBytes_) {
        // This store's changes fit its own view, but not together with what another copy stored:
        // the keys that grow the document are not stored, and take the values on disk again.
        Disk disk = readDocument(ReadPurpose::write);
        if (disk.state != Disk::State::loaded) {
            reportWriteFailure("Cannot write " + file_.string() + ": it would be too large to read again");
            return giveUp();
        }
        merged = std::move(disk.document);
        std::string refused;
        {
            std::lock_guard lock(mutex_);
            for (const auto& key : writing_) {
                const auto mine = document_.find(key);
                const auto theirs = merged->find(key);
                const std::uintmax_t mineBytes = mine == document_.end() ? 0 : memberBytes_.at(key);
                const std::uintmax_t theirsBytes = theirs == merged->end() ? 0 : memberBytes(key, compactSize(*theirs));
                if (mineBytes > theirsBytes) {
                    refused += (refused.empty() ? "" : ", ") + key;
                } else if (mine == document_.end()) {
                    merged->erase(key);
                } else {
                    (*merged)[key] = *mine;
                }
            }
        }
        Log::dataError("[Defaults] Refused to store %s: with the settings another copy stored, %s would be larger "
                       "than the %ju bytes it may hold; the stored values stay",
                       refused.c_str(), file_.c_str(), maximumBytes_);
        text = render(*merged, maximumBytes_, maximumBytes_);
    }
    if (text.size() > maximumBytes_) {
        // Cannot happen (what was read fitted, and only keys that shrink it were applied), but a
        // document too large to be read again must never be written.
        reportWriteFailure("Cannot write " + file_.string() + ": it would be too large to read again");
        return giveUp();
    }
    const auto written = writeText(text);
    if (!written) return giveUp();
    std::vector<std::string> taken;
    bool recovered = false;
    {
        std::lock_guard lock(mutex_);
        writing_.clear();
        rememberBasesLocked(merged ? *merged : document_);
        for (auto& [key, values] : mergedWrites) {
            auto& [mineThen, written] = values;
            const auto mineNow = document_.find(key);
            if (mineNow != document_.end() && written != mineThen) {
                // The other copy's changes, joined into what was written, join what this store
                // holds now too: also a value assigned while the write ran.
                nlohmann::json rebased = changed_.contains(key) ? mergers_.at(key)(mineThen, *mineNow, written) : written;
                if (rebased != *mineNow) {
                    putLocked(key, rebased);
                    joined.push_back(key);
                }
            }
            // What is on disk now is what the next merge of this key starts from.
            bases_[key] = std::move(written);
        }
        if (merged) taken = adoptLocked(*merged);
        known_ = written;
        recovered = !failureCause_.empty();
        failureCause_.clear();
    }
    taken.insert(taken.end(), joined.begin(), joined.end());
    if (recovered) Log::info("[Defaults] Wrote %s: the changes that waited are stored", file_.c_str());
    retryDelay_ = std::chrono::milliseconds(0);
    retry_.reset();
    notRegularSaid_ = false;
    // A folder made again by this write is watched again.
    if (watcher_ && watch_ < 0) {
        rewatch_.reset();
        watchFolder();
    }
    sendOtherCopyChanges(std::move(taken));
}

void DefaultsStore::scheduleRetry() {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || changed_.empty()) return;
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
        if (finished_ || changed_.empty()) return;
    }
    retry_.reset();
    writeDocument();
}

void DefaultsStore::reportLost(bool timedOut) {
    std::set<std::string> keys;
    std::string cause;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (!writable_) return;  // said at the first change
        keys.insert(changed_.begin(), changed_.end());
        keys.insert(writing_.begin(), writing_.end());
        cause = failureCause_;
    }
    if (keys.empty()) return;
    std::string names;
    for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
    if (cause.empty()) cause = timedOut ? "the write did not end in time" : "the write failed";
    Log::dataError("[Defaults] Not stored in %s and lost: %s (%s)", file_.c_str(), names.c_str(), cause.c_str());
}

void DefaultsStore::removeStaleTemporaries() {
    // Called under the folder's lock, so no other copy's write is under way; the age also
    // spares one of a copy on a file system without the lock.
    lastSweep_ = std::chrono::steady_clock::now();
    temporarySeen_ = false;
    const std::string document = file_.filename().string();
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryOf(name, document)) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec)));
        if (now - modified < staleTemporaryAge) continue;
        if (::unlink(it->path().c_str()) == 0)
            Log::info("[Defaults] Removed %s, left by a write that was cut off", it->path().c_str());
    }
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

bool DefaultsStore::makeFolder() {
    const std::filesystem::path folder = file_.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return true;
    reportWriteFailure("Cannot write " + file_.string() + ": the folder " + folder.string() +
                       " cannot be made: " + ec.message());
    return false;
}

std::optional<DefaultsStore::FileIdentity> DefaultsStore::writeText(const std::string& text) {
    const std::filesystem::path folder = file_.parent_path();
    std::string pattern = (folder / (file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // Its events are not another copy's (only a watching store reads them, and forgets the name then).
    if (fd >= 0 && watch_ >= 0) ownTemporaries_.insert(std::filesystem::path(pattern).filename().string());
    if (fd < 0) {
        reportWriteFailure("Cannot write " + file_.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &info) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(pattern.c_str(), file_.c_str()) != 0) {
        const int err = ok ? errno : savedErrno;
        ::unlink(pattern.c_str());
        reportWriteFailure("Cannot write " + file_.string() + ": " + std::strerror(err));
        return std::nullopt;
    }
    lastWriteFailure_.clear();
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // The rename changed the file's status time; what the folder now holds under the name is
    // what is known, as long as it is the file just written.
    const ino_t inode = info.st_ino;
    if (::stat(file_.c_str(), &info) != 0 || info.st_ino != inode) return std::nullopt;
    return FileIdentity::of(info);
}

void DefaultsStore::startWatching() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        // Changes of other copies are still merged at each write; they are just not seen before.
        Log::debug("[Defaults] Not watching %s: %s", file_.c_str(), std::strerror(errno));
        return;
    }
    watcher_ = std::make_unique<Watcher>(writer_->context(), fd);
    watchFolder();
    awaitWatchEvents();
}

void DefaultsStore::watchFolder() {
    if (!watcher_) return;
    // IN_ATTRIB: a file made readable again (chmod) is read at once.
    constexpr std::uint32_t mask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_MOVE_SELF | IN_ONLYDIR;
    const int watch = ::inotify_add_watch(watcher_->descriptor.native_handle(), file_.parent_path().c_str(), mask);
    if (watch < 0) {
        // No folder yet: the first write makes it, here or in another copy.
        rewatch_ = writer_->postAfter(kRewatchInterval, [this] { watchFolder(); });
        return;
    }
    watch_ = watch;
    takeOtherCopyChanges();
}

void DefaultsStore::awaitWatchEvents() {
    watcher_->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [this](const asio::error_code& error) {
        if (error || !watcher_) return;
        bool touched = false;
        bool lost = false;
        // Space freed, a lock file gone, the folder made writable again: a failed write may
        // go through now.
        bool anything = false;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(watcher_->descriptor.native_handle(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                offset += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) touched = true;
                if (event.wd != watch_) continue;
                anything = true;
                if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
                    lost = true;
                    continue;
                }
                if (event.len == 0) continue;
                const std::string named(name, ::strnlen(name, event.len));
                if (file_.filename() == named)
                    touched = true;
                else if (isTemporaryOf(named, file_.filename().string()) && !ownTemporaries_.contains(named))
                    temporarySeen_ = true;
            }
        }
        // Every event of this store's own writes so far has been read.
        ownTemporaries_.clear();
        if (lost) {
            // The folder was removed or moved: watch the path again once it is there, and
            // write what this store holds again when its file went with it.
            ::inotify_rm_watch(watcher_->descriptor.native_handle(), watch_);
            watch_ = -1;
            watchFolder();
            if (watch_ < 0) takeOtherCopyChanges();
        } else if (touched) {
            takeOtherCopyChanges();
        }
        if (anything || lost) retryNow();
        awaitWatchEvents();
    });
}

void DefaultsStore::takeOtherCopyChanges() {
    {
        std::lock_guard lock(mutex_);
        if (!writable_ || finished_) return;
    }
    const auto onDisk = identityOnDisk();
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
        if (disk.error == notRegularFile) sayNotRegular();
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
        taken = adoptLocked(disk.document);
        rememberBasesLocked(disk.document);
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
                   file_.c_str());
}

void DefaultsStore::writeBackLocked() {
    if (!known_) return;  // never there: nothing was lost
    known_.reset();
    if (document_.empty()) return;
    Log::info("[Defaults] %s was removed while Ulvano runs; the settings it held are written again", file_.c_str());
    for (auto it = document_.begin(); it != document_.end(); ++it) changed_.insert(it.key());
    changedLocked();
}

void DefaultsStore::stopWatching() {
    rewatch_.reset();
    retry_.reset();
    watcher_.reset();
    watch_ = -1;
}

bool DefaultsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return document_.contains(key);
}

std::optional<nlohmann::json> DefaultsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = document_.find(key);
    if (it == document_.end()) return std::nullopt;
    return *it;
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
    if (valueNestsDeeperThan(value, maximumNesting)) {
        Log::error("[Defaults] Refused to store a value nested deeper than %d levels under %s; the stored value stays",
                   maximumNesting, key.c_str());
        return false;
    }
    std::uintmax_t valueBytes = 0;
    try {
        valueBytes = compactSize(value);
    } catch (const nlohmann::json::exception& error) {
        Log::dataError("[Defaults] Refused to store the value of %s: %s; the stored value stays", key.c_str(),
                       error.what());
        return false;
    }
    std::lock_guard lock(mutex_);
    if (const auto merger = mergers_.find(key); madeOn && merger != mergers_.end()) {
        const auto held = document_.find(key);
        const nlohmann::json heldValue = held == document_.end() ? nlohmann::json() : *held;
        if (heldValue != *madeOn) {
            // Made on a value the watch has replaced since: the edit goes onto the one held now.
            value = merger->second(*madeOn, value, heldValue);
            valueBytes = compactSize(value, nlohmann::json::error_handler_t::replace);
        }
    }
    // The document with this value in place, compact, and its final newline: a document the
    // store would refuse to read at the next start is never written.
    const auto old = memberBytes_.find(key);
    const bool replaces = old != memberBytes_.end();
    const std::uintmax_t bytes = compactBytesLocked() - (replaces ? old->second : 0) +
                                 memberBytes(key, valueBytes) + (replaces || memberBytes_.empty() ? 0 : 1) + 1;
    if (bytes > maximumBytes_) {
        Log::dataError("[Defaults] Refused to store the value of %s: the settings would take %ju bytes, more than the "
                       "%ju the store reads back; the stored value stays",
                       key.c_str(), bytes, maximumBytes_);
        return false;
    }
    putLocked(key, std::move(value), valueBytes);
    changed_.insert(key);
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
    putLocked(key, std::nullopt);
    changed_.insert(key);
    changedLocked();
}

}  // namespace ulvano

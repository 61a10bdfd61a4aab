#include "Platform/Defaults/DefaultsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Base/LossyUtf8.h"

namespace ulvano {
namespace {

// A settings document is small; anything far larger is not ours.
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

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

std::optional<std::string> readFile(const std::filesystem::path& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string text;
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
        if (text.size() > kMaxDocumentBytes) {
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

// Why `value` cannot be written as JSON text (a string that is not UTF-8); nothing when it can.
std::optional<std::string> unencodable(const nlohmann::json& value) {
    try {
        (void)value.dump();
        return std::nullopt;
    } catch (const nlohmann::json::exception& error) {
        return std::string(error.what());
    }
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

DefaultsStore::DefaultsStore(std::filesystem::path file)
    : file_(std::move(file)), writer_(std::make_unique<SerialQueue>("com.ulvano.defaults")) {
    load();
}

DefaultsStore::~DefaultsStore() {
    flush();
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

std::filesystem::path DefaultsStore::standardPath() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return base / "ulvano" / "defaults.json";
}

std::shared_ptr<DefaultsStore> DefaultsStore::standard() { return forFile(standardPath()); }

void DefaultsStore::load() {
    int error = 0;
    const auto text = readFile(file_, error);
    if (!text) {
        if (error == ENOENT) return;
        if (error == EFBIG) {
            setAside("it is too large");
            return;
        }
        // The file is there but out of reach (left root-owned by a run under sudo, an I/O
        // error): writing the defaults over it would lose every stored setting.
        writable_ = false;
        Log::dataError("[Defaults] Cannot read %s: %s; defaults are used and the file is not written this session",
                       file_.c_str(), std::strerror(error));
        return;
    }
    // The document's own object is one level more than the values it holds.
    if (nestsDeeperThan(*text, maximumNesting + 1)) {
        setAside("it nests deeper than 64 levels");
        return;
    }
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) {
        // Text that is not UTF-8 in an otherwise sound document costs only the bad bytes: each
        // becomes U+FFFD and every other setting loads. The file as it was is copied aside.
        const std::string repaired = decodeLossyUtf8(*text);
        if (repaired != *text) parsed = nlohmann::json::parse(repaired, nullptr, false);
        if (parsed.is_discarded()) {
            setAside("it is not valid JSON");
            return;
        }
        if (parsed.is_object()) {
            const auto copy = copyAside();
            Log::dataError("[Defaults] %s holds text that is not UTF-8; each bad byte reads as U+FFFD and the file as "
                           "it was is kept as %s",
                           file_.c_str(), copy ? copy->c_str() : "(no copy: it could not be made)");
        }
    }
    if (!parsed.is_object()) {
        setAside("it does not hold a JSON object");
        return;
    }
    document_ = std::move(parsed);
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

void DefaultsStore::setAside(const char* reason) {
    const auto aside = asideName();
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
        // Not kept aside, so not to be written over either.
        writable_ = false;
        Log::dataError("[Defaults] %s cannot be read because %s, and it cannot be set aside: %s; defaults are used "
                       "and the file is not written this session",
                       file_.c_str(), reason, ec.message().c_str());
        return;
    }
    Log::dataError("[Defaults] %s cannot be read because %s; it was kept aside as %s and defaults are used",
                   file_.c_str(), reason, aside.c_str());
}

bool DefaultsStore::isWritable() const {
    std::lock_guard lock(mutex_);
    return writable_;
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
    // One write at a time is enough: it takes the newest document when it starts.
    if (writeScheduled_) return;
    writeScheduled_ = true;
    writer_->post([this] { writeDocument(); });
}

void DefaultsStore::writeDocument() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
        try {
            text = document_.dump(2) + "\n";
        } catch (const nlohmann::json::exception& error) {
            // Assignments refuse what cannot be written, so this is a last line of defence: one
            // bad value must not cost the rest of the document.
            Log::dataError("[Defaults] Writing %s: %s; the text that is not UTF-8 is written as U+FFFD",
                           file_.c_str(), error.what());
            text = document_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        }
    }
    writeText(text);
}

void DefaultsStore::flush() {
    try {
        writer_->sync([] {});
    } catch (const Error&) {
        // The writer has stopped: there is nothing left to wait for.
    }
}

bool DefaultsStore::writeText(const std::string& text) {
    const std::filesystem::path folder = file_.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string pattern = (folder / (file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        Log::dataError("[Defaults] Cannot write %s: %s", file_.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(pattern.c_str(), file_.c_str()) != 0) {
        const int err = ok ? errno : savedErrno;
        ::unlink(pattern.c_str());
        Log::dataError("[Defaults] Cannot write %s: %s", file_.c_str(), std::strerror(err));
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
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

void DefaultsStore::setValue(const std::string& key, nlohmann::json value) {
    if (valueNestsDeeperThan(value, maximumNesting)) {
        Log::error("[Defaults] Refused to store a value nested deeper than %d levels under %s; the stored value stays",
                   maximumNesting, key.c_str());
        return;
    }
    if (const auto why = unencodable(value)) {
        Log::dataError("[Defaults] Refused to store the value of %s: %s; the stored value stays", key.c_str(),
                       why->c_str());
        return;
    }
    std::lock_guard lock(mutex_);
    document_[key] = std::move(value);
    changedLocked();
}

void DefaultsStore::setString(const std::string& key, std::string value) { setValue(key, std::move(value)); }

bool DefaultsStore::setNumber(const std::string& key, double value) {
    if (!std::isfinite(value)) {
        Log::error("[Defaults] Refused to store %f under %s: JSON holds no such number; the stored value stays",
                   value, key.c_str());
        return false;
    }
    setValue(key, value);
    return true;
}

void DefaultsStore::setInteger(const std::string& key, std::int64_t value) { setValue(key, value); }

void DefaultsStore::setBoolean(const std::string& key, bool value) { setValue(key, value); }

void DefaultsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    document_.erase(key);
    changedLocked();
}

}  // namespace ulvano

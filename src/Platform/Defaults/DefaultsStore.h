#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ulvano {

// The user's settings: a typed key-value store kept in one JSON document. Every change is
// written through at once, atomically (a temporary file in the same folder, flushed, then
// renamed over the document), so a crash leaves either the old or the new document.
//
// Values of keys nobody reads and values a reader refuses stay untouched until assigned.
// A document that does not parse is renamed aside (a ".corrupt-<time>" suffix) and an empty
// store loads in its place, so nothing the user stored is overwritten silently.
//
// All members are thread-safe (one mutex). Several owners of the same file must share one
// instance (`forFile`): two instances would each write back their own view and drop the
// other's keys.
class DefaultsStore {
public:
    // Loads `file`; a missing file is an empty store. Prefer `forFile`.
    explicit DefaultsStore(std::filesystem::path file);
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

    // Each assignment stores the value and writes the document before it returns. A write
    // that fails is logged; the value stays in memory.
    void setValue(const std::string& key, nlohmann::json value);
    void setString(const std::string& key, std::string value);
    // NaN and infinities cannot be written in JSON: they are refused with a log line and the
    // stored value stays. Returns whether the value was taken.
    bool setNumber(const std::string& key, double value);
    void setInteger(const std::string& key, std::int64_t value);
    void setBoolean(const std::string& key, bool value);
    void remove(const std::string& key);

private:
    void load();
    void setAside(const char* reason);
    void writeLocked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json document_ = nlohmann::json::object();
};

}  // namespace ulvano

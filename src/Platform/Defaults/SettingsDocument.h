#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ulvano {

// The settings as one running copy holds them: a JSON object of keys and values, the keys this
// copy changed that are not written yet, and how its changes go on top of the document another
// copy wrote meanwhile. A key without a merge is replaced whole by this copy's value; a key with
// one (`setMerger`) joins this copy's value with the other copy's, from the value on disk both
// started from (its base). Keeps the size of its compact form in step with every change, so a
// change that would make the document larger than the store reads back is refused at once.
// Knows nothing of files or threads: the store guards it with its lock.
class SettingsDocument {
public:
    // How another copy's value of a key is joined with this copy's: `base` is the value both
    // started from (null when there was none), `mine` this copy's, `theirs` the other copy's.
    using Merger = std::function<nlohmann::json(const nlohmann::json& base, const nlohmann::json& mine,
                                                const nlohmann::json& theirs)>;

    explicit SettingsDocument(std::uintmax_t maximumBytes) : maximumBytes_(maximumBytes) {}

    const nlohmann::json& values() const { return values_; }
    // The value of `key`; none when it has none.
    const nlohmann::json* find(const std::string& key) const;

    // Takes every value of the document read at load, as it is (not a change).
    void load(const nlohmann::json& disk);

    // Bytes of `value` in compact form; throws as dump() does for text that is not UTF-8.
    static std::uintmax_t compactSize(const nlohmann::json& value);
    // Whether `value` nests arrays and objects deeper than `limit` levels (a scalar is level 0).
    // Bounded whatever the value.
    static bool nestsDeeperThan(const nlohmann::json& value, int limit);

    struct Assigned {
        bool taken = false;
        // The bytes the document would have taken, when the value was refused.
        std::uintmax_t bytes = 0;
    };
    // Puts `value` (`valueBytes` in compact form) under `key` as a change of this copy, unless
    // the document, compact and with its final newline, would grow past the limit. `madeOn`:
    // the value this one is an edit of; when the key has a merge and holds another value by
    // now (taken from another copy since), the edit is joined with that value instead.
    Assigned assign(const std::string& key, nlohmann::json value, std::uintmax_t valueBytes,
                    const nlohmann::json* madeOn = nullptr);
    // Removes `key`, as a change of this copy.
    void remove(const std::string& key);
    // Every value held counts as a change of this copy: it is written again (the file is gone).
    void changeAll();
    void setMerger(const std::string& key, Merger merger, bool onDisk);

    // Keys changed here and not on disk yet: waiting for a write, or in the write under way.
    bool hasChanges() const { return !changed_.empty(); }
    std::vector<std::string> unwrittenKeys() const;

    // ---- Another copy's document ----

    // Takes `disk` for every key without an unwritten change of this copy; returns the keys
    // whose values changed.
    std::vector<std::string> adopt(const nlohmann::json& disk);
    // Notes what the disk holds for the keys with a merge: the base of their next merge.
    void rememberBases(const nlohmann::json& disk);

    // ---- A write ----

    // What a write puts on disk, and what it needs to know when it went through.
    struct Composed {
        std::string text;
        // The document written when it was made on top of the one on disk.
        std::optional<nlohmann::json> document;
        // For each key with a merge that is written: this copy's value when the write began,
        // and what was written.
        std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> merged;
        // Keys whose values were refused: with another copy's settings the document would
        // grow past the limit.
        std::string refused;
    };
    // The changes made so far are the write's from now on; later ones wait for the next one.
    void beginWrite();
    // The write failed: its changes wait for the next one.
    void abandonWrite();
    // Whether the write under way stores a key with a merge.
    bool writesMergedKey() const;
    // This copy's document whole: the file need not be read (nobody wrote since this copy
    // last read or wrote it), or what was there is kept aside or gone.
    Composed whole() const;
    // The write's changes on top of `disk`, the document on disk now.
    Composed onto(nlohmann::json disk) const;
    // As onto(), but only for the changes that do not make the document larger (the others
    // are named in `refused` and take the values on disk again).
    Composed shrinkingOnto(nlohmann::json disk) const;
    // The write went through: what was written is the base of the next merges, and what
    // another copy stored is taken. Returns the keys whose values changed here.
    std::vector<std::string> written(Composed composed);

private:
    // Puts `value` under `key` (nothing: removes it), keeping the compact size in step.
    void put(const std::string& key, std::optional<nlohmann::json> value,
             std::optional<std::uintmax_t> valueBytes = std::nullopt);
    std::uintmax_t compactBytes() const;
    std::string render(const nlohmann::json& document, std::uintmax_t compactEstimate) const;

    const std::uintmax_t maximumBytes_;
    nlohmann::json values_ = nlohmann::json::object();
    // Bytes of each `"key":value` member in compact form, and their sum.
    std::map<std::string, std::uintmax_t> memberBytes_;
    std::uintmax_t memberBytesTotal_ = 0;
    // Keys assigned since the last write began; those of the write under way.
    std::set<std::string> changed_;
    std::set<std::string> writing_;
    std::map<std::string, Merger> mergers_;
    // For each key with a merge, its value on disk when this copy last read or wrote it.
    std::map<std::string, nlohmann::json> bases_;
};

}  // namespace ulvano

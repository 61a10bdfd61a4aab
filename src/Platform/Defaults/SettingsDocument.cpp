#include "Platform/Defaults/SettingsDocument.h"

#include <algorithm>
#include <memory>

namespace ulvano {
namespace {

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

// A value that cannot be written as JSON was refused when assigned; should one get here all the
// same, its bad text counts (and is written) as U+FFFD rather than losing the rest.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Bytes of one `"key":value` member of a compact document.
std::uintmax_t memberBytes(const std::string& key, std::uintmax_t valueBytes) {
    return nlohmann::json(key).dump().size() + 1 + valueBytes;
}

}  // namespace

std::uintmax_t SettingsDocument::compactSize(const nlohmann::json& value) { return textSize(value, -1); }

bool SettingsDocument::nestsDeeperThan(const nlohmann::json& value, int limit) {
    if (!value.is_structured()) return false;
    if (limit <= 0) return true;
    for (const auto& element : value)
        if (nestsDeeperThan(element, limit - 1)) return true;
    return false;
}

const nlohmann::json* SettingsDocument::find(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

void SettingsDocument::load(const nlohmann::json& disk) {
    for (const auto& [key, value] : disk.items()) put(key, value);
}

std::uintmax_t SettingsDocument::compactBytes() const {
    // "{", the members, a comma between each two, "}".
    const std::uintmax_t members = memberBytes_.size();
    return 2 + memberBytesTotal_ + (members > 0 ? members - 1 : 0);
}

void SettingsDocument::put(const std::string& key, std::optional<nlohmann::json> value,
                           std::optional<std::uintmax_t> valueBytes) {
    if (const auto old = memberBytes_.find(key); old != memberBytes_.end()) {
        memberBytesTotal_ -= old->second;
        memberBytes_.erase(old);
    }
    if (!value) {
        values_.erase(key);
        return;
    }
    const std::uintmax_t bytes = memberBytes(key, valueBytes ? *valueBytes : textSize(*value, -1, kReplace));
    memberBytes_[key] = bytes;
    memberBytesTotal_ += bytes;
    values_[key] = std::move(*value);
}

SettingsDocument::Assigned SettingsDocument::assign(const std::string& key, nlohmann::json value,
                                                    std::uintmax_t valueBytes, const nlohmann::json* madeOn) {
    if (const auto merger = mergers_.find(key); madeOn && merger != mergers_.end()) {
        const auto* held = find(key);
        const nlohmann::json heldValue = held ? *held : nlohmann::json();
        if (heldValue != *madeOn) {
            // Made on a value taken from another copy since: the edit goes onto the one held now.
            value = merger->second(*madeOn, value, heldValue);
            valueBytes = textSize(value, -1, kReplace);
        }
    }
    // The document with this value in place, compact, and its final newline: a document the
    // store would refuse to read at the next start is never written.
    const auto old = memberBytes_.find(key);
    const bool replaces = old != memberBytes_.end();
    const std::uintmax_t bytes = compactBytes() - (replaces ? old->second : 0) + memberBytes(key, valueBytes) +
                                 (replaces || memberBytes_.empty() ? 0 : 1) + 1;
    if (bytes > maximumBytes_) return {false, bytes};
    put(key, std::move(value), valueBytes);
    changed_.insert(key);
    return {true, bytes};
}

void SettingsDocument::remove(const std::string& key) {
    put(key, std::nullopt);
    changed_.insert(key);
}

void SettingsDocument::changeAll() {
    for (auto it = values_.begin(); it != values_.end(); ++it) changed_.insert(it.key());
}

void SettingsDocument::setMerger(const std::string& key, Merger merger, bool onDisk) {
    mergers_[key] = std::move(merger);
    if (const auto* value = find(key); value && onDisk) bases_[key] = *value;
}

std::vector<std::string> SettingsDocument::unwrittenKeys() const {
    std::set<std::string> keys(changed_.begin(), changed_.end());
    keys.insert(writing_.begin(), writing_.end());
    return {keys.begin(), keys.end()};
}

std::vector<std::string> SettingsDocument::adopt(const nlohmann::json& disk) {
    std::vector<std::string> taken;
    for (auto it = disk.begin(); it != disk.end(); ++it) {
        if (changed_.contains(it.key())) continue;
        const auto* mine = find(it.key());
        if (mine && *mine == it.value()) continue;
        put(it.key(), it.value());
        taken.push_back(it.key());
    }
    std::vector<std::string> gone;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        if (!disk.contains(it.key()) && !changed_.contains(it.key())) gone.push_back(it.key());
    for (const auto& key : gone) {
        put(key, std::nullopt);
        taken.push_back(key);
    }
    return taken;
}

void SettingsDocument::rememberBases(const nlohmann::json& disk) {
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

void SettingsDocument::beginWrite() {
    writing_ = std::move(changed_);
    changed_.clear();
}

void SettingsDocument::abandonWrite() {
    changed_.insert(writing_.begin(), writing_.end());
    writing_.clear();
}

bool SettingsDocument::writesMergedKey() const {
    return std::any_of(writing_.begin(), writing_.end(),
                       [&](const std::string& key) { return mergers_.contains(key); });
}

std::string SettingsDocument::render(const nlohmann::json& document, std::uintmax_t compactEstimate) const {
    // Indented while that can be read again, compact otherwise. The indented form is about
    // twice the compact one: a large document is not even measured.
    const bool indent = compactEstimate < maximumBytes_ / 4 && textSize(document, 2, kReplace) < maximumBytes_;
    return document.dump(indent ? 2 : -1, ' ', false, kReplace) + "\n";
}

SettingsDocument::Composed SettingsDocument::whole() const {
    Composed composed;
    composed.text = render(values_, compactBytes());
    for (const auto& key : writing_)
        if (const auto* mine = find(key); mine && mergers_.contains(key))
            composed.merged.emplace(key, std::pair(*mine, *mine));
    return composed;
}

SettingsDocument::Composed SettingsDocument::onto(nlohmann::json disk) const {
    Composed composed;
    for (const auto& key : writing_) {
        const auto* mine = find(key);
        if (!mine) {
            disk.erase(key);
            continue;
        }
        const auto merger = mergers_.find(key);
        const auto theirs = disk.find(key);
        if (merger == mergers_.end() || theirs == disk.end()) {
            disk[key] = *mine;
            continue;
        }
        const auto base = bases_.find(key);
        nlohmann::json both = merger->second(base == bases_.end() ? nlohmann::json() : base->second, *mine, *theirs);
        composed.merged.emplace(key, std::pair(*mine, both));
        disk[key] = std::move(both);
    }
    composed.text = render(disk, compactBytes());
    composed.document = std::move(disk);
    return composed;
}

SettingsDocument::Composed SettingsDocument::shrinkingOnto(nlohmann::json disk) const {
    Composed composed;
    for (const auto& key : writing_) {
        const auto* mine = find(key);
        const auto theirs = disk.find(key);
        const std::uintmax_t mineBytes = mine ? memberBytes_.at(key) : 0;
        const std::uintmax_t theirsBytes = theirs == disk.end() ? 0 : memberBytes(key, compactSize(*theirs));
        if (mineBytes > theirsBytes)
            composed.refused += (composed.refused.empty() ? "" : ", ") + key;
        else if (!mine)
            disk.erase(key);
        else
            disk[key] = *mine;
    }
    composed.text = render(disk, maximumBytes_);
    composed.document = std::move(disk);
    return composed;
}

std::vector<std::string> SettingsDocument::written(Composed composed) {
    writing_.clear();
    rememberBases(composed.document ? *composed.document : values_);
    std::vector<std::string> joined;
    for (auto& [key, values] : composed.merged) {
        auto& [mineThen, written] = values;
        const auto* mineNow = find(key);
        if (mineNow && written != mineThen) {
            // The other copy's changes, joined into what was written, join what this copy holds
            // now too: also a value assigned while the write ran.
            nlohmann::json rebased = changed_.contains(key) ? mergers_.at(key)(mineThen, *mineNow, written) : written;
            if (rebased != *mineNow) {
                put(key, rebased);
                joined.push_back(key);
            }
        }
        // What is on disk now is what the next merge of this key starts from.
        bases_[key] = std::move(written);
    }
    std::vector<std::string> taken;
    if (composed.document) taken = adopt(*composed.document);
    taken.insert(taken.end(), joined.begin(), joined.end());
    return taken;
}

}  // namespace ulvano

#include "Shared/Configuration/MediaLibraryMerge.h"

#include <algorithm>
#include <map>
#include <string>

namespace ulvano {
namespace {

using ByID = std::map<std::string, const nlohmann::json*>;

const std::string* idOf(const nlohmann::json& item) {
    if (!item.is_object()) return nullptr;
    const auto id = item.find("id");
    return id != item.end() && id->is_string() ? id->get_ptr<const std::string*>() : nullptr;
}

ByID byID(const nlohmann::json& list) {
    ByID items;
    if (!list.is_array()) return items;
    for (const auto& item : list)
        if (const auto* id = idOf(item)) items.emplace(*id, &item);
    return items;
}

const nlohmann::json* find(const ByID& items, const std::string& id) {
    const auto found = items.find(id);
    return found != items.end() ? found->second : nullptr;
}

}  // namespace

nlohmann::json mergeMediaLibrary(const nlohmann::json& base, const nlohmann::json& mine, const nlohmann::json& theirs) {
    if (!mine.is_array() || !theirs.is_array()) return mine;
    const ByID inBase = byID(base);
    const ByID inMine = byID(mine);
    const ByID inTheirs = byID(theirs);
    const auto wasThere = [&](const nlohmann::json& item) {
        return base.is_array() && std::find(base.begin(), base.end(), item) != base.end();
    };
    nlohmann::json result = nlohmann::json::array();
    // The other copy's adds go in front, as its imports did there: neither there before nor here.
    for (const auto& item : theirs) {
        const auto* id = idOf(item);
        if (id ? !find(inBase, *id) && !find(inMine, *id) : !wasThere(item)) result.push_back(item);
    }
    // Then this copy's list in its order, without what the other copy removed, with what only
    // the other copy changed.
    for (const auto& item : mine) {
        const auto* id = idOf(item);
        if (!id) {
            result.push_back(item);
            continue;
        }
        const auto* before = find(inBase, *id);
        const auto* there = find(inTheirs, *id);
        if (!before) {
            // Added here (or both have it already): this copy's.
            result.push_back(item);
            continue;
        }
        if (!there) continue;  // removed there
        // Changed here: this copy's, the later write; else the other copy's (changed or not).
        result.push_back(item != *before ? item : *there);
    }
    return result;
}

}  // namespace ulvano

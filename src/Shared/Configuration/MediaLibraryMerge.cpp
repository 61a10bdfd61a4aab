#include "Shared/Configuration/MediaLibraryMerge.h"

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
    nlohmann::json result = nlohmann::json::array();
    // This copy's adds: neither there before nor in the other copy's list.
    for (const auto& item : mine) {
        const auto* id = idOf(item);
        if (id && !find(inBase, *id) && !find(inTheirs, *id)) result.push_back(item);
    }
    for (const auto& item : theirs) {
        const auto* id = idOf(item);
        if (!id) {
            // Not an item this copy can tell apart: the other copy's to keep.
            result.push_back(item);
            continue;
        }
        const auto* before = find(inBase, *id);
        const auto* here = find(inMine, *id);
        if (!here) {
            // Removed here (it was there before), or added there and not seen here yet.
            if (!before) result.push_back(item);
            continue;
        }
        // Changed here: this copy's, the later write; else the other copy's (changed or not).
        result.push_back(before && *here != *before ? *here : item);
    }
    return result;
}

}  // namespace ulvano

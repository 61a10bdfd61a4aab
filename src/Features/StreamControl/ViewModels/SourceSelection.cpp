/*
 * Looks an id up across three borrowed lists and, through that lookup, works out which source
 * should be selected once the lists have changed.
 */
#include "Features/StreamControl/ViewModels/SourceSelection.h"

namespace ulvano {

std::optional<DisplaySourceItem> SourceLists::find(const std::string& id) const {
    for (const auto* list : {&displays, &windows, &media})
        for (const auto& item : *list)
            if (item.id() == id) return item;
    return std::nullopt;
}

std::optional<DisplaySourceItem> sourceToRestore(const std::optional<DisplaySourceItem>& current,
                                                 const std::optional<std::string>& savedID, SourceCategory category,
                                                 const SourceLists& lists) {
    // Empty here means "keep the selection"; the last return is empty too, so the result alone
    // does not tell the two apart.
    if (current && lists.find(current->id())) return std::nullopt;
    if (savedID)
        if (auto saved = lists.find(*savedID)) return saved;
    // With the window tab, no windows and two displays, this falls through to the first display.
    if (category == SourceCategory::window && !lists.windows.empty()) return lists.windows.front();
    if (category == SourceCategory::media && !lists.media.empty()) return lists.media.front();
    if (!lists.displays.empty()) return lists.displays.front();
    return std::nullopt;
}

}  // namespace ulvano

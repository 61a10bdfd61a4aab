#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Shared/CommonTypes/DisplaySourceItem.h"
#include "Shared/CommonTypes/SourceCategory.h"

namespace ulvano {

// The three lists of pickable sources as the view model holds them.
struct SourceLists {
    const std::vector<DisplaySourceItem>& displays;
    const std::vector<DisplaySourceItem>& windows;
    const std::vector<DisplaySourceItem>& media;

    // The first item with this id, searched in displays, windows, then media.
    std::optional<DisplaySourceItem> find(const std::string& id) const;
};

// What to select after the lists changed (a scan ended, the library was restored).
// - nothing when `current` is still listed: the running capture goes on untouched;
// - otherwise the item with `savedID` from any list;
// - otherwise the first item of the tab's list (`window` or `media`), else the first display;
// - nothing when all of that is empty.
std::optional<DisplaySourceItem> sourceToRestore(const std::optional<DisplaySourceItem>& current,
                                                 const std::optional<std::string>& savedID, SourceCategory category,
                                                 const SourceLists& lists);

}  // namespace ulvano

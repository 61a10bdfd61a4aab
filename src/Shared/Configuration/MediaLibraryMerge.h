#pragma once

#include <nlohmann/json.hpp>

namespace ulvano {

// Joins two copies' changes of the stored media library (a JSON array of items with an "id"),
// item by item: what both started from (`base`, null when there was none), this copy's list
// (`mine`) and the one another copy stored since (`theirs`). Adds of both are kept (the other
// copy's in front, as its imports went there), so are removals of both, and a change of an item
// in one copy; an item changed in both takes this copy's, the later write. Otherwise this copy's
// order stands. Anything that is not such a list is taken as this copy's.
nlohmann::json mergeMediaLibrary(const nlohmann::json& base, const nlohmann::json& mine, const nlohmann::json& theirs);

}  // namespace ulvano

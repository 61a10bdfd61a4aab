// The property-list checks against libplist itself: wherever libplist builds a tree from
// text the depth scan accepted, the scan counted at least the tree's depth, so no body can
// hide its nesting from it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvano;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto scanned = USBMuxdPropertyList::xmlNestingDepth(text);
    if (const auto parsed = USBMuxdPropertyList::parse(bytes)) {
        if (!scanned || *scanned > USBMuxdPropertyList::maxDepth) __builtin_trap();
        if (parsed->depth() > *scanned) __builtin_trap();
        parsed->root().string("MessageType");
        parsed->root().integer("DeviceID");
        if (const auto value = parsed->root().dictionary("Value")) value->string("DeviceName");
    }
    // The oracle: libplist alone, on input small enough (-max_len) for its recursion.
    if (scanned) {
        if (const auto tree = USBMuxdPropertyList::parseUnchecked(text))
            if (tree->depth() > *scanned) __builtin_trap();
    }
    return 0;
}

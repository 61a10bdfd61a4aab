#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ulvano {

// Product types (such as "iPhone16,2") to marketing names and native screen sizes, from two
// fixed tables with fallbacks for the "iPad" and "iPhone" families.
struct AppleDeviceModelMapper {
    // Pixels, long side first.
    struct NativeSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const NativeSize&, const NativeSize&) = default;
    };

    // The table's name; else "iPad (<type>)" or "iPhone (<type>)" for those prefixes
    // (case-sensitive); else the product type itself.
    static std::string mapProductType(const std::string& productType);
    // The table's size; else 2388 x 1668 for "iPad…", 2556 x 1179 for "iPhone…"; else nothing.
    static std::optional<NativeSize> nativeResolution(const std::string& productType);
};

}  // namespace ulvano

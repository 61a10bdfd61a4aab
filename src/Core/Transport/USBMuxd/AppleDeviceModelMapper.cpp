/*
 * Translates Apple product types into display names and screen sizes. One constant array holds a
 * row per known product type, and two lookup maps are built from it, one for names and one for
 * sizes, so both lookups know the same devices. An exact match wins; after that the family prefix
 * decides, and a type of neither family keeps its own text as the name and has no size.
 */
#include "Core/Transport/USBMuxd/AppleDeviceModelMapper.h"

#include <string_view>
#include <unordered_map>

namespace ulvano {
namespace {

struct Model {
    const char* productType;
    const char* name;
    std::int64_t width;
    std::int64_t height;
};

// Each row feeds both maps, so a new device needs one line here. Product types must stay distinct,
// because emplace() keeps the first row of a repeated key and silently ignores later ones. Sizes
// are in pixels with the long side in the width column, as NativeSize expects.
constexpr Model models[] = {
    {"iPhone16,1", "iPhone 15 Pro", 2556, 1179},
    {"iPhone16,2", "iPhone 15 Pro Max", 2796, 1290},
    {"iPhone15,4", "iPhone 15", 2556, 1179},
    {"iPhone15,5", "iPhone 15 Plus", 2796, 1290},
    {"iPhone15,2", "iPhone 14 Pro", 2556, 1179},
    {"iPhone15,3", "iPhone 14 Pro Max", 2796, 1290},
    {"iPhone14,7", "iPhone 14", 2532, 1170},
    {"iPhone14,8", "iPhone 14 Plus", 2796, 1290},
    {"iPhone14,2", "iPhone 13 Pro", 2532, 1170},
    {"iPhone14,3", "iPhone 13 Pro Max", 2778, 1284},
    {"iPhone14,5", "iPhone 13", 2532, 1170},
    {"iPhone14,4", "iPhone 13 mini", 2340, 1080},
    {"iPhone13,3", "iPhone 12 Pro", 2532, 1170},
    {"iPhone13,4", "iPhone 12 Pro Max", 2778, 1284},
    {"iPhone13,2", "iPhone 12", 2532, 1170},
    {"iPhone13,1", "iPhone 12 mini", 2340, 1080},
    {"iPhone12,1", "iPhone 11", 1792, 828},
    {"iPhone12,3", "iPhone 11 Pro", 2436, 1125},
    {"iPhone12,5", "iPhone 11 Pro Max", 2688, 1242},
    {"iPhone14,6", "iPhone SE (3rd gen)", 1334, 750},
    {"iPad16,3", "iPad Pro 11\" (M4)", 2420, 1668},
    {"iPad16,4", "iPad Pro 11\" (M4)", 2420, 1668},
    {"iPad16,5", "iPad Pro 13\" (M4)", 2752, 2064},
    {"iPad16,6", "iPad Pro 13\" (M4)", 2752, 2064},
    {"iPad14,3", "iPad Pro 11\" (4th gen)", 2388, 1668},
    {"iPad14,4", "iPad Pro 11\" (4th gen)", 2388, 1668},
    {"iPad14,5", "iPad Pro 12.9\" (6th gen)", 2732, 2048},
    {"iPad14,6", "iPad Pro 12.9\" (6th gen)", 2732, 2048},
    {"iPad13,4", "iPad Pro 11\" (3rd gen)", 2388, 1668},
    {"iPad13,5", "iPad Pro 11\" (3rd gen)", 2388, 1668},
    {"iPad13,6", "iPad Pro 11\" (3rd gen)", 2388, 1668},
    {"iPad13,7", "iPad Pro 11\" (3rd gen)", 2388, 1668},
    {"iPad13,8", "iPad Pro 12.9\" (5th gen)", 2732, 2048},
    {"iPad13,9", "iPad Pro 12.9\" (5th gen)", 2732, 2048},
    {"iPad13,10", "iPad Pro 12.9\" (5th gen)", 2732, 2048},
    {"iPad13,11", "iPad Pro 12.9\" (5th gen)", 2732, 2048},
    {"iPad15,3", "iPad Air 11\" (M3)", 2360, 1640},
    {"iPad15,4", "iPad Air 11\" (M3)", 2360, 1640},
    {"iPad15,5", "iPad Air 13\" (M3)", 2732, 2048},
    {"iPad15,6", "iPad Air 13\" (M3)", 2732, 2048},
    {"iPad14,8", "iPad Air 11\" (M2)", 2360, 1640},
    {"iPad14,9", "iPad Air 11\" (M2)", 2360, 1640},
    {"iPad14,10", "iPad Air 13\" (M2)", 2732, 2048},
    {"iPad14,11", "iPad Air 13\" (M2)", 2732, 2048},
    {"iPad13,16", "iPad Air (5th gen)", 2360, 1640},
    {"iPad13,17", "iPad Air (5th gen)", 2360, 1640},
    {"iPad13,1", "iPad Air (4th gen)", 2360, 1640},
    {"iPad13,2", "iPad Air (4th gen)", 2360, 1640},
    {"iPad16,1", "iPad mini (A17 Pro)", 2266, 1488},
    {"iPad16,2", "iPad mini (A17 Pro)", 2266, 1488},
    {"iPad14,1", "iPad mini (6th gen)", 2266, 1488},
    {"iPad14,2", "iPad mini (6th gen)", 2266, 1488},
    {"iPad13,18", "iPad (10th gen)", 2360, 1640},
    {"iPad13,19", "iPad (10th gen)", 2360, 1640},
    {"iPad12,1", "iPad (9th gen)", 2160, 1620},
    {"iPad12,2", "iPad (9th gen)", 2160, 1620},
};

// Built once, on first use (thread-safe static initialisation), and read-only afterwards.
const std::unordered_map<std::string, std::string>& knownModels() {
    static const auto table = [] {
        std::unordered_map<std::string, std::string> map;
        for (const auto& model : models) map.emplace(model.productType, model.name);
        return map;
    }();
    return table;
}

const std::unordered_map<std::string, AppleDeviceModelMapper::NativeSize>& knownResolutions() {
    // Built separately from the name map, on the first size lookup, and shared by later calls
    // without a lock because nothing changes it afterwards.
    static const auto table = [] {
        std::unordered_map<std::string, AppleDeviceModelMapper::NativeSize> map;
        for (const auto& model : models) map.emplace(model.productType, AppleDeviceModelMapper::NativeSize{model.width, model.height});
        return map;
    }();
    return table;
}

// Compares through a view, so the text is not copied; a text shorter than the prefix simply does
// not match.
bool startsWith(const std::string& text, std::string_view prefix) { return std::string_view(text).starts_with(prefix); }

}  // namespace

std::string AppleDeviceModelMapper::mapProductType(const std::string& productType) {
    const auto& table = knownModels();
    // The match is on the whole product type: "iPhone16,2" gives "iPhone 15 Pro Max", while an
    // unlisted "iPhone99,1" goes on to the prefixes and becomes "iPhone (iPhone99,1)".
    if (auto found = table.find(productType); found != table.end()) return found->second;
    if (startsWith(productType, "iPad")) return "iPad (" + productType + ")";
    if (startsWith(productType, "iPhone")) return "iPhone (" + productType + ")";
    return productType;
}

std::optional<AppleDeviceModelMapper::NativeSize> AppleDeviceModelMapper::nativeResolution(const std::string& productType) {
    const auto& table = knownResolutions();
    if (auto found = table.find(productType); found != table.end()) return found->second;
    if (startsWith(productType, "iPad")) return NativeSize{2388, 1668};
    if (startsWith(productType, "iPhone")) return NativeSize{2556, 1179};
    // Without a family there is no sensible guess; callers must handle the empty result, as the
    // monitor does by showing a default resolution text.
    return std::nullopt;
}

}  // namespace ulvano

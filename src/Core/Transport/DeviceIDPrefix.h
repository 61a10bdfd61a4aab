#pragma once

#include <string_view>

namespace ulvano {

// The prefixes that say which road an Android device's id came by: "aoa_" for a phone in
// accessory mode, "adb_" for one adb lists. What follows is the device's USB serial (or, without
// one, its vendor and product numbers).
struct DeviceIDPrefix {
    static constexpr std::string_view accessory = "aoa_";
    static constexpr std::string_view adb = "adb_";

    // The id without a leading "aoa_" and then without a leading "adb_".
    static constexpr std::string_view coreSerial(std::string_view id) noexcept {
        if (id.starts_with(accessory)) id.remove_prefix(accessory.size());
        if (id.starts_with(adb)) id.remove_prefix(adb.size());
        return id;
    }

    // The id without a leading "adb_" (a leading "aoa_" stays).
    static constexpr std::string_view withoutAdb(std::string_view id) noexcept {
        if (id.starts_with(adb)) id.remove_prefix(adb.size());
        return id;
    }
};

}  // namespace ulvano

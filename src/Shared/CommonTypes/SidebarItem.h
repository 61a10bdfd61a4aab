#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The page selected in the sidebar; the application starts on `ulvano`.
enum class SidebarItem { ulvano, settings };

template <>
struct RawTextEnumTraits<SidebarItem> {
    static constexpr std::array cases{
        std::pair{SidebarItem::ulvano, std::string_view("Ulvano")},
        std::pair{SidebarItem::settings, std::string_view("Settings")},
    };
};

// The page title is the raw text.
constexpr std::string_view title(SidebarItem item) { return rawValue(item); }

// Symbol name shown in the sidebar.
constexpr std::string_view systemIcon(SidebarItem item) {
    switch (item) {
        case SidebarItem::ulvano: return "display.2";
        case SidebarItem::settings: return "gearshape.fill";
    }
    return {};
}

}  // namespace ulvano


/*
 * Ties each source tab to the text it is stored under and to its icon. The case table supplies the
 * raw text that the preferences write and later match exactly, so changing a string there makes an
 * already stored choice unreadable.
 */
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The tab a source belongs to.
enum class SourceCategory { display, window, media };

template <>
struct RawTextEnumTraits<SourceCategory> {
    static constexpr std::array cases{
        std::pair{SourceCategory::display, std::string_view("Displays")},
        std::pair{SourceCategory::window, std::string_view("Windows")},
        std::pair{SourceCategory::media, std::string_view("Media")},
    };
};

// Symbol name shown on the tab.
constexpr std::string_view iconName(SourceCategory category) {
    switch (category) {
        case SourceCategory::display: return "display";
        case SourceCategory::window: return "macwindow";
        case SourceCategory::media: return "photo.on.rectangle.angled";
    }
    // Reached only by a number cast to the enum outside its three cases.
    return {};
}

}  // namespace ulvano


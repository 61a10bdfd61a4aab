/*
 * Turns the chosen theme into its stored text, its label and icon, and the scheme to draw in.
 * Stored text and label are separate: system is stored as "System" but shown as "System (Follow
 * OS)", so a label can be reworded without touching saved choices. A changed text in `cases` would
 * make older stored values unknown, and ThemeManager::create then starts in dark.
 */
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The appearance the user chose. The raw text is the stored form.
enum class AppTheme { dark, light, system };

template <>
struct RawTextEnumTraits<AppTheme> {
    static constexpr std::array cases{
        std::pair{AppTheme::dark, std::string_view("Dark")},
        std::pair{AppTheme::light, std::string_view("Light")},
        std::pair{AppTheme::system, std::string_view("System")},
    };
};

enum class ColorScheme { dark, light };

constexpr std::string_view displayName(AppTheme theme) {
    switch (theme) {
        case AppTheme::dark: return "Dark";
        case AppTheme::light: return "Light";
        case AppTheme::system: return "System (Follow OS)";
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // about an unhandled theme.
    return {};
}

constexpr std::string_view iconName(AppTheme theme) {
    switch (theme) {
        case AppTheme::dark: return "moon.fill";
        case AppTheme::light: return "sun.max.fill";
        case AppTheme::system: return "circle.righthalf.filled";
    }
    return {};
}

// The scheme the windows are drawn in; none means the desktop's setting applies.
constexpr std::optional<ColorScheme> colorScheme(AppTheme theme) {
    switch (theme) {
        case AppTheme::dark: return ColorScheme::dark;
        case AppTheme::light: return ColorScheme::light;
        case AppTheme::system: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ulvano


#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// What closing the main window does.
enum class CloseWindowAction {
    askEveryTime,    // ask the user each time
    minimizeToTray,  // hide the window and keep running in the tray
    exitProgram,     // quit the application
};

template <>
struct RawTextEnumTraits<CloseWindowAction> {
    static constexpr std::array cases{
        std::pair{CloseWindowAction::askEveryTime, std::string_view("Ask Every Time")},
        std::pair{CloseWindowAction::minimizeToTray, std::string_view("Minimize to Tray")},
        std::pair{CloseWindowAction::exitProgram, std::string_view("Exit Program")},
    };
};

}  // namespace ulvano


#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// What a device is doing now.
enum class DeviceConnectionState { online, streaming, offline };

template <>
struct RawTextEnumTraits<DeviceConnectionState> {
    static constexpr std::array cases{
        std::pair{DeviceConnectionState::online, std::string_view("Ready")},
        std::pair{DeviceConnectionState::streaming, std::string_view("Streaming")},
        std::pair{DeviceConnectionState::offline, std::string_view("Disconnected")},
    };
};

}  // namespace ulvano

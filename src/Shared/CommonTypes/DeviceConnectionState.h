#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// What a device is doing now.
enum class DeviceConnectionState {
    online,     // reachable, not receiving pictures
    streaming,  // receiving pictures
    offline,    // link gone
};

template <>
struct RawTextEnumTraits<DeviceConnectionState> {
    static constexpr std::array cases{
        std::pair{DeviceConnectionState::online, std::string_view("Ready")},
        std::pair{DeviceConnectionState::streaming, std::string_view("Streaming")},
        std::pair{DeviceConnectionState::offline, std::string_view("Disconnected")},
    };
};

// The colour role a device's state is shown in; the screens map each role onto the theme's
// standard colours.
enum class StatusColor { blue, green, secondary };

constexpr StatusColor statusColor(DeviceConnectionState state) {
    switch (state) {
        case DeviceConnectionState::online: return StatusColor::blue;
        case DeviceConnectionState::streaming: return StatusColor::green;
        case DeviceConnectionState::offline: return StatusColor::secondary;
    }
    return StatusColor::secondary;
}

// Coded as the raw text; decoding any other value throws Error (domain "DecodingError").
void to_json(nlohmann::json& json, DeviceConnectionState state);
void from_json(const nlohmann::json& json, DeviceConnectionState& state);

}  // namespace ulvano


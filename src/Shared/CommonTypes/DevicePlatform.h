#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// Over which kind of link a device is reached. The raw text is also the display text.
enum class DevicePlatform {
    iOS,         // iPhone or iPad through the usbmuxd daemon
    androidAOA,  // Android device over USB in accessory mode
    android,     // Android device through an adb port forward
    network,     // plain TCP client on the network
};

template <>
struct RawTextEnumTraits<DevicePlatform> {
    static constexpr std::array cases{
        std::pair{DevicePlatform::iOS, std::string_view("iOS / iPadOS (usbmuxd)")},
        std::pair{DevicePlatform::androidAOA, std::string_view("Android (USB AOA 2.0)")},
        std::pair{DevicePlatform::android, std::string_view("Android (ADB Tunnel)")},
        std::pair{DevicePlatform::network, std::string_view("Network (TCP / Wi-Fi)")},
    };
};

// Symbol name shown with the platform.
constexpr std::string_view iconName(DevicePlatform platform) {
    switch (platform) {
        case DevicePlatform::iOS: return "ipad.and.iphone";
        case DevicePlatform::androidAOA: return "cable.connector";
        case DevicePlatform::android: return "phone.and.waveform";
        case DevicePlatform::network: return "network";
    }
    return {};
}

// Coded as the raw text; decoding any other value throws Error (domain "DecodingError").
void to_json(nlohmann::json& json, DevicePlatform platform);
void from_json(const nlohmann::json& json, DevicePlatform& platform);

}  // namespace ulvano


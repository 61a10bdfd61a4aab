#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace ulvano {

// The type byte of a touch payload. Equality and hashing follow the raw number.
enum class TouchEventType : std::uint8_t {
    down = 1,
    moved = 2,
    up = 3,
    scroll = 4,
    rightClick = 5,
};

constexpr std::uint8_t rawValue(TouchEventType type) { return static_cast<std::uint8_t>(type); }

// The case's name, as log lines show it.
constexpr const char* caseName(TouchEventType type) {
    switch (type) {
        case TouchEventType::down: return "down";
        case TouchEventType::moved: return "moved";
        case TouchEventType::up: return "up";
        case TouchEventType::scroll: return "scroll";
        case TouchEventType::rightClick: return "rightClick";
    }
    return "unknown";
}

// 1...5 give a case; 0 and 6...255 give no value.
constexpr std::optional<TouchEventType> touchEventTypeFromRawValue(std::uint8_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<TouchEventType>(raw);
}

// Coded as the raw number; decoding anything but an integer 1...5 throws Error
// (domain "DecodingError").
void to_json(nlohmann::json& json, TouchEventType type);
void from_json(const nlohmann::json& json, TouchEventType& type);

}  // namespace ulvano

#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/CommonTypes/TouchEventType.h"

namespace ulvano {

// One touch sent by a device. Positions are fractions of the picture (0 left/top, 1 right/bottom).
struct TouchInputEvent {
    // The ConnectedDeviceItem id of the device that sent it.
    std::string deviceID;
    TouchEventType type = TouchEventType::down;
    double normX = 0;
    double normY = 0;
    // Movement or scroll amount as sent by the device.
    double deltaX = 0;
    double deltaY = 0;
    double pressure = 0;
    // Host-clock nanoseconds at which the event was received.
    std::uint64_t timestampNs = 0;
};

// A JSON object with exactly the keys "deviceID", "type", "normX", "normY", "deltaX", "deltaY",
// "pressure" and "timestampNs". Decoding needs every key with its JSON type ("type" an integer
// 1...5, "timestampNs" a non-negative integer) and ignores other keys; failures throw Error
// (domain "DecodingError").
void to_json(nlohmann::json& json, const TouchInputEvent& event);
void from_json(const nlohmann::json& json, TouchInputEvent& event);

}  // namespace ulvano

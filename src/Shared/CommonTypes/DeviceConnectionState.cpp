/*
 * Converts the state to and from JSON by its table text, so online travels as "Ready", not
 * "online".
 */
#include "Shared/CommonTypes/DeviceConnectionState.h"

#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {

void to_json(nlohmann::json& json, DeviceConnectionState state) { json = rawValue(state); }

void from_json(const nlohmann::json& json, DeviceConnectionState& state) {
    state = decodeRawText<DeviceConnectionState>(json, "DeviceConnectionState");
}

}  // namespace ulvano

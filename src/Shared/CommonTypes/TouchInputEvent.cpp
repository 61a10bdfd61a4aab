/*
 * Maps a touch event to a flat JSON object and back. Decoding checks each field in turn, and the
 * first missing or mistyped one ends it with an exception. The key names are spelled out in both
 * directions and must stay the same in both.
 */
#include "Shared/CommonTypes/TouchInputEvent.h"

#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {

void to_json(nlohmann::json& json, const TouchInputEvent& event) {
    json = nlohmann::json{
        {"deviceID", event.deviceID}, {"type", event.type},         {"normX", event.normX},
        {"normY", event.normY},       {"deltaX", event.deltaX},     {"deltaY", event.deltaY},
        {"pressure", event.pressure}, {"timestampNs", event.timestampNs},
    };
}

void from_json(const nlohmann::json& json, TouchInputEvent& event) {
    const auto& object = requireObject(json, "TouchInputEvent");
    // Decode into a fresh value so that a failure leaves the target untouched.
    TouchInputEvent decoded;
    decoded.deviceID = decodeString(requireKey(object, "deviceID"), "deviceID");
    // Goes through the from_json of TouchEventType, so a type of 6 fails here.
    decoded.type = requireKey(object, "type").get<TouchEventType>();
    decoded.normX = decodeDouble(requireKey(object, "normX"), "normX");
    decoded.normY = decodeDouble(requireKey(object, "normY"), "normY");
    decoded.deltaX = decodeDouble(requireKey(object, "deltaX"), "deltaX");
    decoded.deltaY = decodeDouble(requireKey(object, "deltaY"), "deltaY");
    decoded.pressure = decodeDouble(requireKey(object, "pressure"), "pressure");
    decoded.timestampNs = decodeUInt64(requireKey(object, "timestampNs"), "timestampNs");
    // Reached only when all eight fields were decoded.
    event = std::move(decoded);
}

}  // namespace ulvano

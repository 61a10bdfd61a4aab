/*
 * Converts the platform to and from JSON by its display text, so rewording that text changes the
 * coded form.
 */
#include "Shared/CommonTypes/DevicePlatform.h"

#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {

void to_json(nlohmann::json& json, DevicePlatform platform) { json = rawValue(platform); }

void from_json(const nlohmann::json& json, DevicePlatform& platform) {
    platform = decodeRawText<DevicePlatform>(json, "DevicePlatform");
}

}  // namespace ulvano

/*
 * Converts a touch type to and from its JSON number and throws on a number that has no case.
 */
#include "Shared/CommonTypes/TouchEventType.h"

#include <string>

#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {

void to_json(nlohmann::json& json, TouchEventType type) { json = rawValue(type); }

void from_json(const nlohmann::json& json, TouchEventType& type) {
    const std::uint64_t raw = decodeUInt64(json, "TouchEventType");
    // The range is checked before narrowing: 257 cast to a byte would become 1 and pass as down.
    const auto decoded = raw <= 0xFF ? touchEventTypeFromRawValue(static_cast<std::uint8_t>(raw)) : std::nullopt;
    if (!decoded)
        throwDecodingError(DecodingErrorCode::dataCorrupted,
                           "Cannot initialize TouchEventType from invalid value " + std::to_string(raw));
    type = *decoded;
}

}  // namespace ulvano

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Shared/CommonTypes/RawTextEnum.h"

// Strict helpers for decoding the shared value types from JSON. Included by .cpp files only,
// so headers of the value types need no more than <nlohmann/json_fwd.hpp>.
//
// Every failure throws ulvano::Error with domain "DecodingError" and one of the codes below;
// a value of the wrong JSON type is never converted (no text for a number, no 1 for true).
namespace ulvano {

inline constexpr const char* kDecodingErrorDomain = "DecodingError";

enum class DecodingErrorCode : int {
    keyNotFound = 1,    // a required key is absent
    typeMismatch = 2,   // a value has another JSON type than the one expected
    dataCorrupted = 3,  // the JSON type is right but the value is not one the type accepts
};

[[noreturn]] void throwDecodingError(DecodingErrorCode code, const std::string& message);

// `value` itself must be a JSON object.
const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view typeName);
// The value stored under `key` of an object; absent keys fail.
const nlohmann::json& requireKey(const nlohmann::json& object, const char* key);

std::string decodeString(const nlohmann::json& value, std::string_view what);
bool decodeBool(const nlohmann::json& value, std::string_view what);
// Any JSON number, integer or not.
double decodeDouble(const nlohmann::json& value, std::string_view what);
// A JSON integer that fits; a number with a fraction part or an exponent is no integer.
std::int64_t decodeInt64(const nlohmann::json& value, std::string_view what);
std::uint64_t decodeUInt64(const nlohmann::json& value, std::string_view what);

// An enumeration stored as its raw text: a JSON string equal to one of the raw texts.
template <class E>
E decodeRawText(const nlohmann::json& value, std::string_view what) {
    const std::string text = decodeString(value, what);
    if (auto decoded = fromRawValue<E>(text)) return *decoded;
    throwDecodingError(DecodingErrorCode::dataCorrupted,
                       "Cannot initialize " + std::string(what) + " from invalid value \"" + text + "\"");
}

}  // namespace ulvano

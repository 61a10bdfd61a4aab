/*
 * Checks the JSON type of a value before reading it and turns each mismatch into an Error in the
 * decoding domain. The typed decoders share one mismatch reporter, which words the message from
 * the expected and the found type, and every failure ends in throwDecodingError. The `what`
 * argument serves only to name the value in messages.
 */
#include "Shared/CommonTypes/JsonDecoding.h"

#include <limits>

#include "Platform/Base/Error.h"

namespace ulvano {

namespace {

// The float test must come first because is_number is also true for floats. The library's
// type_name says just "number" for both kinds, which would make a message such as "Expected
// integer number but found number" useless.
const char* jsonTypeName(const nlohmann::json& value) {
    if (value.is_number_float()) return "non-integer number";
    if (value.is_number()) return "integer number";
    return value.type_name();
}

[[noreturn]] void throwTypeMismatch(std::string_view what, const char* expected, const nlohmann::json& found) {
    throwDecodingError(DecodingErrorCode::typeMismatch, "Expected " + std::string(expected) + " for " +
                                                            std::string(what) + " but found " + jsonTypeName(found));
}

}  // namespace

void throwDecodingError(DecodingErrorCode code, const std::string& message) {
    throw Error(kDecodingErrorDomain, static_cast<int>(code), message);
}

const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view typeName) {
    if (!value.is_object()) throwTypeMismatch(typeName, "object", value);
    return value;
}

// Returns a reference into `object`, so the result must not outlive it. On a non-object, find
// gives end() and the failure reads as a missing key; calling requireObject first reports the real
// cause.
const nlohmann::json& requireKey(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        throwDecodingError(DecodingErrorCode::keyNotFound, std::string("No value associated with key \"") + key + "\"");
    return *found;
}

std::string decodeString(const nlohmann::json& value, std::string_view what) {
    if (!value.is_string()) throwTypeMismatch(what, "string", value);
    return value.get<std::string>();
}

bool decodeBool(const nlohmann::json& value, std::string_view what) {
    if (!value.is_boolean()) throwTypeMismatch(what, "boolean", value);
    return value.get<bool>();
}

double decodeDouble(const nlohmann::json& value, std::string_view what) {
    if (!value.is_number()) throwTypeMismatch(what, "number", value);
    return value.get<double>();
}

std::int64_t decodeInt64(const nlohmann::json& value, std::string_view what) {
    // Unsigned values are handled first because is_number_integer accepts them too, and a direct
    // read as signed would wrap: 9223372036854775808 would come out negative instead of failing.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throwDecodingError(DecodingErrorCode::dataCorrupted,
                               "Number for " + std::string(what) + " does not fit a signed 64-bit integer");
        return static_cast<std::int64_t>(raw);
    }
    if (!value.is_number_integer()) throwTypeMismatch(what, "integer number", value);
    return value.get<std::int64_t>();
}

std::uint64_t decodeUInt64(const nlohmann::json& value, std::string_view what) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Values reaching this point are signed integers or not integers at all. A float such as 90.0
    // is refused even though it has no fraction.
    if (!value.is_number_integer()) throwTypeMismatch(what, "integer number", value);
    const auto raw = value.get<std::int64_t>();
    if (raw < 0)
        throwDecodingError(DecodingErrorCode::dataCorrupted,
                           "Number for " + std::string(what) + " does not fit an unsigned 64-bit integer");
    return static_cast<std::uint64_t>(raw);
}

}  // namespace ulvano

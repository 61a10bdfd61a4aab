#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The codec of the stream. The raw text is also the id and the short name shown to the user.
enum class VideoCodecFormat { h265, h264, jpeg };

template <>
struct RawTextEnumTraits<VideoCodecFormat> {
    static constexpr std::array cases{
        std::pair{VideoCodecFormat::h265, std::string_view("High")},
        std::pair{VideoCodecFormat::h264, std::string_view("Compat")},
        std::pair{VideoCodecFormat::jpeg, std::string_view("JPEG")},
    };
};

constexpr std::string_view shortName(VideoCodecFormat format) { return rawValue(format); }

constexpr std::string_view iconName(VideoCodecFormat format) {
    switch (format) {
        case VideoCodecFormat::h265: return "film.stack.fill";
        case VideoCodecFormat::h264: return "film.fill";
        case VideoCodecFormat::jpeg: return "photo.stack.fill";
    }
    return {};
}

// Megabits per second.
constexpr double defaultBitrateMbps(VideoCodecFormat format) {
    switch (format) {
        case VideoCodecFormat::h265: return 12;
        case VideoCodecFormat::h264: return 18;
        case VideoCodecFormat::jpeg: return 80;
    }
    return 0;
}

// The codec byte every encoded frame carries: 3 minus the case's position (HEVC 3, H.264 2, JPEG 1).
constexpr std::uint8_t wireType(VideoCodecFormat format) {
    return static_cast<std::uint8_t>(3 - static_cast<int>(format));
}

// The format of a codec byte: 1, 2 and 3 give a case, any other byte nothing.
constexpr std::optional<VideoCodecFormat> videoCodecFormatFromWireType(std::uint8_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<VideoCodecFormat>(3 - raw);
}

// The raw texts and the older codec names ("H.265 (HEVC)", "HEVC", "H.264", "AVC", "Motion-JPEG",
// ...), exact and case-sensitive; anything else gives no value. Decoding uses the same rule.
std::optional<VideoCodecFormat> videoCodecFormatFromText(std::string_view text);

void to_json(nlohmann::json& json, VideoCodecFormat format);
void from_json(const nlohmann::json& json, VideoCodecFormat& format);

}  // namespace ulvano


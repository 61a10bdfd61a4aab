/*
 * Reads and writes a codec as text. Several names are accepted for one codec but only its raw text
 * is written, so "HEVC" is read as h265 and goes out again as "High".
 */
#include "Shared/CommonTypes/VideoCodecFormat.h"

#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {

std::optional<VideoCodecFormat> videoCodecFormatFromText(std::string_view text) {
    // The raw texts must stay in this table: decoding looks only here, not in the enum's own case
    // table, so a raw text missing here could be written but not read back.
    static constexpr std::array<std::pair<VideoCodecFormat, std::string_view>, 10> kNames{{
        {VideoCodecFormat::h265, "High"},
        {VideoCodecFormat::h265, "H.265 (HEVC)"},
        {VideoCodecFormat::h265, "H.265"},
        {VideoCodecFormat::h265, "HEVC"},
        {VideoCodecFormat::h264, "Compat"},
        {VideoCodecFormat::h264, "H.264 (AVC)"},
        {VideoCodecFormat::h264, "H.264"},
        {VideoCodecFormat::h264, "AVC"},
        {VideoCodecFormat::jpeg, "JPEG"},
        {VideoCodecFormat::jpeg, "Motion-JPEG"},
    }};
    // The whole text must match: "hevc" or "H.265 " with a trailing space finds nothing.
    for (const auto& [format, name] : kNames)
        if (name == text) return format;
    return std::nullopt;
}

void to_json(nlohmann::json& json, VideoCodecFormat format) { json = rawValue(format); }

void from_json(const nlohmann::json& json, VideoCodecFormat& format) {
    const std::string text = decodeString(json, "VideoCodecFormat");
    const auto decoded = videoCodecFormatFromText(text);
    if (!decoded)
        throwDecodingError(DecodingErrorCode::dataCorrupted,
                           "Cannot initialize VideoCodecFormat from invalid value \"" + text + "\"");
    format = *decoded;
}

}  // namespace ulvano

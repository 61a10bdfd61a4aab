/*
 * Checks the texts, wire bytes, default bitrates and JSON coding of VideoCodecFormat, and that
 * several names are read for each format while one is written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

using namespace ulvano;

TEST(VideoCodecFormat, CasesCarryTheirWireByteAndDefaults) {
    struct Row {
        VideoCodecFormat format;
        std::string_view raw;
        std::uint8_t wire;
        double mbps;
    };
    // The wire byte is separate from the list order: h265 comes first and has byte 3, jpeg comes
    // last and has byte 1.
    for (const Row& row : {Row{VideoCodecFormat::h265, "High", 3, 12}, Row{VideoCodecFormat::h264, "Compat", 2, 18},
                           Row{VideoCodecFormat::jpeg, "JPEG", 1, 80}}) {
        EXPECT_EQ(rawValue(row.format), row.raw);
        EXPECT_EQ(shortName(row.format), row.raw);
        EXPECT_EQ(wireType(row.format), row.wire);
        EXPECT_EQ(defaultBitrateMbps(row.format), row.mbps);
    }
    EXPECT_EQ(allCases<VideoCodecFormat>(),
              (std::array{VideoCodecFormat::h265, VideoCodecFormat::h264, VideoCodecFormat::jpeg}));
}

TEST(VideoCodecFormat, TextConstructorAcceptsOlderNamesExactly) {
    // Matching is exact, so "H.265" is accepted while "H265", without the dot, and "hevc" in small
    // letters are not.
    const std::vector<std::pair<std::string, std::optional<VideoCodecFormat>>> table{
        {"High", VideoCodecFormat::h265},       {"H.265 (HEVC)", VideoCodecFormat::h265},
        {"H.265", VideoCodecFormat::h265},      {"HEVC", VideoCodecFormat::h265},
        {"Compat", VideoCodecFormat::h264},     {"H.264 (AVC)", VideoCodecFormat::h264},
        {"H.264", VideoCodecFormat::h264},      {"AVC", VideoCodecFormat::h264},
        {"JPEG", VideoCodecFormat::jpeg},       {"Motion-JPEG", VideoCodecFormat::jpeg},
        {"hevc", std::nullopt},                 {"H265", std::nullopt},
        {"h265", std::nullopt},                 {"", std::nullopt},
    };
    for (const auto& [text, expected] : table) EXPECT_EQ(videoCodecFormatFromText(text), expected) << text;
    // Reading and writing are not symmetric: "H.264 (AVC)" reads as h264, which is written back as
    // "Compat".
    EXPECT_EQ(nlohmann::json("Motion-JPEG").get<VideoCodecFormat>(), VideoCodecFormat::jpeg);
    EXPECT_EQ(nlohmann::json(VideoCodecFormat::h264), nlohmann::json("Compat"));
    EXPECT_THROW(nlohmann::json("mjpeg").get<VideoCodecFormat>(), Error);
    // 3 is the wire byte of h265, but JSON takes the text and not the byte.
    EXPECT_THROW(nlohmann::json(3).get<VideoCodecFormat>(), Error);
}

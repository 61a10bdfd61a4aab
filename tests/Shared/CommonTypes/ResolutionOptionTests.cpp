/*
 * Checks how ResolutionOption is parsed, compared, labelled and coded as JSON, and how
 * matchingResolutionOption makes one from a device's native size. The options come from three
 * sources, which are text, the fixed presets and a device; their ids and names can differ, yet
 * equality and hash use width and height alone. The device helper sets the id and name that
 * reappear in the option made from it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"
#include "Shared/CommonTypes/ResolutionOption.h"

using namespace ulvano;

namespace {

ConnectedDeviceItem device(std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                           DevicePlatform platform = DevicePlatform::android) {
    return ConnectedDeviceItem("adb_R58M", "Galaxy Tab", "SM-X200", platform, DeviceConnectionState::online, true,
                               std::nullopt, 0, 0, "", w, h);
}

TEST(ResolutionOption, ParsesTheTextForms) {
    // Either × or a small x separates the numbers, spaces around them are dropped, a doubled sign
    // counts as one and a leading plus is allowed. All these spellings give one id with x and one
    // name with ×.
    for (const char* text : {"1920 × 1080", "1920×1080", "1920x1080", "1920 x1080", "1920x 1080", "1920 x 1080",
                             " 1920 × 1080 ", "1920××1080", "+1920x1080"}) {
        const auto option = ResolutionOption::fromRawValue(text);
        ASSERT_TRUE(option) << text;
        EXPECT_EQ(option->width(), 1920) << text;
        EXPECT_EQ(option->height(), 1080) << text;
        EXPECT_EQ(option->id(), "1920x1080") << text;
        EXPECT_EQ(option->name(), "1920 × 1080") << text;
        EXPECT_FALSE(option->isDeviceSpecific());
        EXPECT_EQ(option->deviceIcon(), std::nullopt);
    }
}

TEST(ResolutionOption, RefusesEverythingElse) {
    // Refused are a capital X, a missing or third number, text after the height, a tab, a sign
    // without digits and a number too large for std::int64_t.
    for (const char* text : {"1920X1080", "1920", "1920x", "x1080", "1920x1080x60", "1920 × 1080 (16:9)", "",
                             "×", "19a0x1080", "1920\tx1080", "99999999999999999999x1", "1920x+", "1920x-"}) {
        EXPECT_EQ(ResolutionOption::fromRawValue(text), std::nullopt) << text;
    }
    // Numbers are not range-checked by the parser itself.
    const auto odd = ResolutionOption::fromRawValue("-5x10");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->width(), -5);
    EXPECT_EQ(odd->rawValue(), "-5 × 10");
}

TEST(ResolutionOption, EqualityAndHashFollowTheSizeOnly) {
    const auto parsed = *ResolutionOption::fromRawValue("1920x1080");
    const auto fromDevice = *matchingResolutionOption(device(1920, 1080));
    const auto& preset = ResolutionOption::fhd1080p();
    EXPECT_EQ(preset, parsed);
    EXPECT_EQ(preset, fromDevice);
    // The preset's id is 1920x1080, while the device's option carries the device id in front of
    // the size.
    EXPECT_NE(preset.id(), fromDevice.id());
    EXPECT_EQ(std::hash<ResolutionOption>{}(preset), std::hash<ResolutionOption>{}(parsed));
    EXPECT_EQ(std::hash<ResolutionOption>{}(preset), std::hash<ResolutionOption>{}(fromDevice));
    EXPECT_NE(preset, ResolutionOption::hd720p());
}

TEST(ResolutionOption, PresetsInOrder) {
    struct Row {
        const char* id;
        const char* name;
        std::int64_t w, h;
    };
    const Row rows[] = {{"3840x2160", "3840 × 2160 (16:9)", 3840, 2160}, {"2560x1440", "2560 × 1440 (16:9)", 2560, 1440},
                        {"1920x1080", "1920 × 1080 (16:9)", 1920, 1080}, {"1280x720", "1280 × 720 (16:9)", 1280, 720},
                        {"1024x600", "1024 × 600 (17:10)", 1024, 600},   {"800x480", "800 × 480 (5:3)", 800, 480}};
    const auto& presets = ResolutionOption::standardPresets();
    ASSERT_EQ(presets.size(), 6u);
    // Equal addresses show that both calls return the same list and not a copy.
    EXPECT_EQ(&ResolutionOption::allCases(), &presets);
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].id(), rows[i].id);
        EXPECT_EQ(presets[i].name(), rows[i].name);
        EXPECT_EQ(presets[i].title(), rows[i].name);
        EXPECT_EQ(presets[i].dimensions(), std::make_pair(rows[i].w, rows[i].h));
        EXPECT_FALSE(presets[i].isDeviceSpecific());
    }
    // The raw value leaves out the ratio that the name shows. The 17:10 in the name belongs to the
    // preset: computeAspectRatio gives 1.71:1 for 1024 by 600.
    EXPECT_EQ(ResolutionOption::wsvga600p().rawValue(), "1024 × 600");
}

TEST(ResolutionOption, AspectRatioLabels) {
    struct Row {
        std::int64_t w, h;
        const char* label;
    };
    // Known ratios match within a tolerance: 1366 / 768 is 1.7786 and still counts as 16:9, which
    // is 1.7778. Others get the quotient to two decimals, so 2560 / 1080 becomes 2.37:1. A side of
    // zero or less gives the plain numbers. INT64_MAX prints with a final 8 because the quotient
    // is a double, where that value rounds up to 2^63.
    for (const Row& row : {Row{1920, 1080, "16:9"}, Row{2560, 1440, "16:9"}, Row{1366, 768, "16:9"},
                           Row{1280, 800, "16:10"}, Row{1024, 768, "4:3"}, Row{2160, 1440, "3:2"},
                           Row{2532, 1170, "19.5:9"}, Row{2400, 1080, "20:9"}, Row{800, 480, "5:3"},
                           Row{1000, 1000, "1:1"}, Row{2560, 1080, "2.37:1"}, Row{1024, 600, "1.71:1"},
                           Row{1170, 2532, "0.46:1"},
                           // No side may divide by zero; the label still comes back.
                           Row{0, 0, "0:0"}, Row{1920, 0, "1920:0"}, Row{-5, 10, "-5:10"},
                           Row{INT64_MAX, 1, "9223372036854775808.00:1"}}) {
        EXPECT_EQ(ResolutionOption::computeAspectRatio(row.w, row.h), row.label) << row.w << "x" << row.h;
    }
}

TEST(ResolutionOption, DeviceOption) {
    const auto option = matchingResolutionOption(device(2560, 1600));
    ASSERT_TRUE(option);
    EXPECT_EQ(option->id(), "device_adb_R58M_2560x1600");
    EXPECT_EQ(option->name(), "Galaxy Tab · 2560 × 1600 (16:10)");
    EXPECT_TRUE(option->isDeviceSpecific());
    EXPECT_EQ(option->deviceIcon(), "phone.and.waveform");
    EXPECT_EQ(matchingResolutionOption(device(2560, 1600, DevicePlatform::iOS))->deviceIcon(), "ipad.and.iphone");

    // A size with a side that is zero, negative or absent gives no option.
    EXPECT_EQ(matchingResolutionOption(device(0, 1080)), std::nullopt);
    EXPECT_EQ(matchingResolutionOption(device(1920, -1)), std::nullopt);
    EXPECT_EQ(matchingResolutionOption(device(1920, std::nullopt)), std::nullopt);
    EXPECT_EQ(matchingResolutionOption(device(std::nullopt, 1080)), std::nullopt);
}

TEST(ResolutionOption, CodesAsItsText) {
    EXPECT_EQ(nlohmann::json(ResolutionOption::hd720p()), nlohmann::json("1280 × 720"));
    EXPECT_EQ(nlohmann::json("800x480").get<ResolutionOption>(), ResolutionOption::wvga480p());
    // Both a text that does not parse and a value that is not text throw.
    EXPECT_THROW(nlohmann::json("800").get<ResolutionOption>(), Error);
    EXPECT_THROW(nlohmann::json(800).get<ResolutionOption>(), Error);
}

}  // namespace

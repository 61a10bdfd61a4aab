/*
 * Checks the options for frame rate and encoder. The test for 120 Hz takes a list of refresh rates
 * or a HostDisplay that supplies one, and hostSupportedCases drops the 120 option when that test
 * fails. EncoderOption is compared and hashed over its fields, with the optional GPU description
 * included.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Platform/Display/HostDisplay.h"
#include "Shared/CommonTypes/EncoderOption.h"
#include "Shared/CommonTypes/EncoderType.h"
#include "Shared/CommonTypes/FrameRateOption.h"

using namespace ulvano;

namespace {

TEST(FrameRateOption, CasesAndNumbers) {
    EXPECT_EQ(frameRateOptionFromRawValue(30), FrameRateOption::fps30);
    EXPECT_EQ(frameRateOptionFromRawValue(60), FrameRateOption::fps60);
    EXPECT_EQ(frameRateOptionFromRawValue(120), FrameRateOption::fps120);
    // A number must be one of the three rates; 90 is refused and not rounded to a neighbour.
    for (const std::int64_t other : {0, 90, -60, 240}) EXPECT_EQ(frameRateOptionFromRawValue(other), std::nullopt);
    EXPECT_EQ(title(FrameRateOption::fps120), "120 FPS (ProMotion)");
    EXPECT_EQ(shortTitle(FrameRateOption::fps30), "30");
    EXPECT_EQ(id(FrameRateOption::fps60), 60);
    EXPECT_EQ(nlohmann::json(FrameRateOption::fps60), nlohmann::json(60));
    EXPECT_EQ(nlohmann::json(120).get<FrameRateOption>(), FrameRateOption::fps120);
    EXPECT_THROW(nlohmann::json(90).get<FrameRateOption>(), Error);
    EXPECT_THROW(nlohmann::json("60").get<FrameRateOption>(), Error);
}

TEST(FrameRateOption, HostTestTakesTheFastestScreen) {
    struct Row {
        std::vector<double> rates;
        bool supported;
    };
    // The highest rate decides, and 119.5 is the lowest in the table that passes: 119.88 counts as
    // 120 and 119.4 does not. An empty list or a lone rate of 0 gives no support, but a 0 beside
    // 165 does no harm.
    for (const Row& row : {Row{{}, false}, Row{{60}, false}, Row{{60, 59.94}, false}, Row{{0}, false},
                           Row{{60, 120}, true}, Row{{144}, true}, Row{{119.88}, true}, Row{{60, 119.98}, true},
                           Row{{119.5}, true}, Row{{119.4}, false}, Row{{0, 165}, true}}) {
        EXPECT_EQ(isHost120HzSupported(row.rates), row.supported) << row.rates.size();
        EXPECT_EQ(hostSupportedCases(row.rates).size(), row.supported ? 3u : 2u);
    }
    EXPECT_EQ(hostSupportedCases(std::vector<double>{60}),
              (std::vector{FrameRateOption::fps30, FrameRateOption::fps60}));
}

TEST(FrameRateOption, HostTestAsksTheHostDisplay) {
    // Stands in for the real screens and returns whatever rates the test has set. The answer
    // changes when the rates do, so the host functions must ask the display on each call and keep
    // no result.
    struct FixedDisplay final : HostDisplay {
        std::vector<double> rates;
        std::vector<double> screenRefreshRates() const override { return rates; }
    };
    FixedDisplay display;
    display.rates = {60, 144};
    EXPECT_TRUE(isHost120HzSupported(display));
    EXPECT_EQ(hostSupportedCases(display).size(), 3u);
    display.rates = {};
    EXPECT_FALSE(isHost120HzSupported(display)) << "no screen: no 120";
    EXPECT_EQ(hostSupportedCases(display).size(), 2u);
}

TEST(EncoderType, Cases) {
    EXPECT_EQ(allCases<EncoderType>(), (std::array{EncoderType::gpu, EncoderType::cpu}));
    EXPECT_EQ(fromRawValue<EncoderType>("GPU"), EncoderType::gpu);
    EXPECT_EQ(fromRawValue<EncoderType>("gpu"), std::nullopt);
    EXPECT_EQ(title(EncoderType::cpu), "CPU (Software)");
    EXPECT_EQ(iconName(EncoderType::gpu), "cpu.fill");
}

TEST(EncoderOption, EqualOverEveryFieldIncludingTheGpu) {
    const GPUInfo gpu{"gpu_16", "Intel UHD Graphics 630", GPUType::integrated, true, true, false, 16};
    const EncoderOption base{"gpu_16", "Intel UHD Graphics 630", "Integrated GPU (Low Power)", true, "cpu", gpu};
    EXPECT_EQ(base, base);
    EXPECT_EQ(std::hash<EncoderOption>{}(base), std::hash<EncoderOption>{}(EncoderOption(base)));

    auto otherBadge = base;
    otherBadge.badge = "Discrete GPU (High Perf)";
    auto otherGpu = base;
    otherGpu.gpuInfo->isRemovable = true;
    auto noGpu = base;
    noGpu.gpuInfo.reset();
    // Each variant changes one thing: a text field, a field inside the GPU description, or its
    // presence. Unequal objects may in general share a hash, so the second check holds for these
    // samples and is no rule.
    for (const auto& other : {otherBadge, otherGpu, noGpu}) {
        EXPECT_NE(base, other);
        EXPECT_NE(std::hash<EncoderOption>{}(base), std::hash<EncoderOption>{}(other));
    }
}

}  // namespace

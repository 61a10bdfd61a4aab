#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Platform/Log/Log.h"

using namespace ulvano;

namespace {

class ScopedThreshold {
public:
    explicit ScopedThreshold(Log::Level level) : previous_(Log::threshold()) { Log::setThreshold(level); }
    ~ScopedThreshold() { Log::setThreshold(previous_); }

private:
    Log::Level previous_;
};

TEST(LogTest, LevelNamesParseInAnyCase) {
    EXPECT_EQ(Log::levelFromText("debug"), Log::Level::debug);
    EXPECT_EQ(Log::levelFromText("INFO"), Log::Level::info);
    EXPECT_EQ(Log::levelFromText("Error"), Log::Level::error);
    EXPECT_EQ(Log::levelFromText("off"), Log::Level::off);
    EXPECT_EQ(Log::levelFromText("verbose"), std::nullopt);
    EXPECT_EQ(Log::levelFromText(""), std::nullopt);
}

TEST(LogTest, TheDefaultThresholdIsInfo) {
    if (std::getenv("ULVANO_LOG_LEVEL")) GTEST_SKIP() << "ULVANO_LOG_LEVEL is set";
    EXPECT_EQ(Log::threshold(), Log::Level::info);
    EXPECT_FALSE(Log::isEnabled(Log::Level::debug));
    EXPECT_TRUE(Log::isEnabled(Log::Level::info));
}

TEST(LogTest, LinesBelowTheThresholdReachOnlyCaptures) {
    ScopedThreshold threshold(Log::Level::error);
    EXPECT_FALSE(Log::isEnabled(Log::Level::info));
    EXPECT_TRUE(Log::isEnabled(Log::Level::error));
    {
        Log::Capture capture;
        EXPECT_TRUE(Log::isEnabled(Log::Level::debug));
        Log::debug("[LogTest] %d", 1);
        EXPECT_TRUE(capture.contains("[LogTest] 1"));
    }
    EXPECT_FALSE(Log::isEnabled(Log::Level::debug));
}

TEST(LogTest, DataErrorsAlwaysReachStandardError) {
    testing::internal::CaptureStderr();
    Log::dataError("[LogTest] settings kept aside as %s", "x.corrupt-1");
    Log::error("[LogTest] an ordinary error");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("settings kept aside as x.corrupt-1"), std::string::npos) << text;
    const char* mirror = std::getenv("ULVANO_LOG_STDERR");
    if (!(mirror && std::string(mirror) == "1")) {
        EXPECT_EQ(text.find("an ordinary error"), std::string::npos) << text;
    }
}

}  // namespace

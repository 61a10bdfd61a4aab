/*
 * Checks the preview's formatting helpers against tables of inputs and expected results: elapsed
 * time, aspect ratio, fitted size, tone thresholds and number texts. The rows are independent of
 * each other, and the table loops print the failing row's input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Features/Preview/Views/PreviewFormat.h"

namespace ulvano::previewformat {
namespace {

TEST(PreviewFormatTest, FormatTimeTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are cut, not rounded, and minutes never carry into hours: 3725 is 62 * 60 + 5 and
    // reads 62:05. Negative and non-finite values read 00:00, and so does 9.3e18, which lies just
    // above the largest signed 64-bit integer, about 9.22e18.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},         {-1, "00:00"},       {59.9, "00:59"},   {61, "01:01"},
        {3725, "62:05"},      {0.999, "00:00"},    {600, "10:00"},    {-0.0, "00:00"},
        {std::nan(""), "00:00"}, {inf, "00:00"},   {-inf, "00:00"},   {1e300, "00:00"},
        {9.3e18, "00:00"},    {std::numeric_limits<double>::max(), "00:00"},
        {359999.5, "5999:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTime(c.seconds), c.text) << c.seconds;
}

TEST(PreviewFormatTest, AspectRatioFallsBackToSixteenByNine) {
    EXPECT_DOUBLE_EQ(previewAspectRatio(1920, 1080), 1920.0 / 1080.0);
    EXPECT_DOUBLE_EQ(previewAspectRatio(1080, 2400), 1080.0 / 2400.0);
    EXPECT_DOUBLE_EQ(previewAspectRatio(0, 1080), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(previewAspectRatio(1920, 0), 16.0 / 9.0);
    // Two negative sides would divide to a plausible 1.33, so a check of the quotient alone would
    // let them through.
    EXPECT_DOUBLE_EQ(previewAspectRatio(-4, -3), 16.0 / 9.0);
}

TEST(PreviewFormatTest, FitSizeTable) {
    // The width rules while the height it needs fits: 400 / (16 / 9) = 225 is below 900. At 1600
    // by 900 with ratio 0.5 the height needed would be 3200, so the height rules and the width is
    // 900 * 0.5 = 450.
    const struct {
        double w, h, ratio;
        Size expected;
    } cases[] = {
        {0, 500, 16.0 / 9.0, {0, 0}},
        {800, 0, 16.0 / 9.0, {0, 0}},
        {-10, 500, 16.0 / 9.0, {0, 0}},
        {std::nan(""), 500, 1.0, {0, 0}},
        // A wide target in a tall viewport: as wide as the viewport.
        {400, 900, 16.0 / 9.0, {400, 225}},
        // A tall target in a wide viewport: as high as the viewport.
        {1600, 900, 0.5, {450, 900}},
        // Exactly the target's shape.
        {1600, 900, 16.0 / 9.0, {1600, 900}},
        // Ratios of 0.1 or less are drawn as 0.1; a ratio of 0 or NaN as well.
        {1000, 500, 0.05, {50, 500}},
        {1000, 500, 0.0, {50, 500}},
        {1000, 500, std::nan(""), {50, 500}},
        {1000, 500, 0.1, {50, 500}},
    };
    for (const auto& c : cases) {
        const Size got = fitSize(c.w, c.h, c.ratio);
        // The tolerance is there because 16 / 9 has no exact binary value.
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << c.w << "x" << c.h << " r " << c.ratio;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << c.w << "x" << c.h << " r " << c.ratio;
    }
}

// Each threshold on both sides; the comparisons are strict.
TEST(PreviewFormatTest, ClassifierBoundaries) {
    using T = Tone;
    // A value exactly on a threshold takes the worse tone, whichever direction is worse: 45 fps is
    // yellow, not green, and a latency of 60 is red, not yellow.
    const struct {
        Tone (*classify)(double);
        double value;
        Tone tone;
    } cases[] = {
        {compactFpsTone, 45.01, T::green},  {compactFpsTone, 45, T::yellow}, {compactFpsTone, 25.01, T::yellow},
        {compactFpsTone, 25, T::grey},      {compactFpsTone, 0, T::grey},
        {fullFpsTone, 45.01, T::green},     {fullFpsTone, 45, T::yellow},    {fullFpsTone, 25, T::grey},
        {compactLatencyTone, 29.99, T::primary}, {compactLatencyTone, 30, T::yellow},
        {compactLatencyTone, 59.99, T::yellow},  {compactLatencyTone, 60, T::red},
        {fullLatencyTone, 29.99, T::cyan},  {fullLatencyTone, 30, T::yellow},
        {fullLatencyTone, 59.99, T::yellow}, {fullLatencyTone, 60, T::red},
        {compactCpuTone, 74.99, T::primary}, {compactCpuTone, 75, T::red},  {compactCpuTone, 180, T::red},
        {fullCpuTone, 49.99, T::green},     {fullCpuTone, 50, T::yellow},    {fullCpuTone, 84.99, T::yellow},
        {fullCpuTone, 85, T::red},
        {fullGpuTone, 59.99, T::green},     {fullGpuTone, 60, T::yellow},    {fullGpuTone, 84.99, T::yellow},
        {fullGpuTone, 85, T::red},
    };
    // The std::string on one side makes this a comparison of text, never of two character
    // pointers.
    for (const auto& c : cases) EXPECT_EQ(toneName(c.classify(c.value)), std::string(toneName(c.tone))) << c.value;
    EXPECT_EQ(fullDroppedTone(0), Tone::grey);
    EXPECT_EQ(fullDroppedTone(1), Tone::red);
}

TEST(PreviewFormatTest, ReadoutTexts) {
    // The compact readout drops the fraction; "%.0f" rounds to nearest.
    EXPECT_EQ(wholeFpsText(59.7), "59");
    EXPECT_EQ(printfText("%.0f", 59.7), "60");
    EXPECT_EQ(printfText("%.1f", 12.25), "12.2");  // printf rounds the binary value, not 12.3
    EXPECT_EQ(printfText("%.0f%%", 180), "180%");
    // A value that is not finite gives a dash instead of the "nan" or "inf" that printf would
    // write.
    EXPECT_EQ(printfText("%.1f", std::nan("")), "-");
    EXPECT_EQ(wholeFpsText(std::numeric_limits<double>::infinity()), "-");
}

}  // namespace
}  // namespace ulvano::previewformat

/*
 * Checks the computed geometry at a wide and a tall window size: circle diameters and glow end
 * radii are multiples of the span, which is the longer side, while the centres follow width and
 * height separately.
 */
#include <gtest/gtest.h>

#include "App/AtmosphereLayout.h"

using namespace ulvano;

namespace {

TEST(AtmosphereLayout, AtTheDefaultWindowSize) {
    const auto layout = AtmosphereLayout::forSize(1240, 780);
    EXPECT_DOUBLE_EQ(layout.span, 1240);
    EXPECT_DOUBLE_EQ(layout.roseCircle.diameter, 1364);
    EXPECT_EQ(layout.roseCircle.centre, (AtmosphereLayout::Point{1240, 0}));
    EXPECT_DOUBLE_EQ(layout.tealCircle.diameter, 1488);
    EXPECT_EQ(layout.tealCircle.centre, (AtmosphereLayout::Point{0, 780}));
    // 1.35 times the span of 1240; the teal glow reaches 1.5 times.
    EXPECT_DOUBLE_EQ(layout.roseGlow.endRadius, 1674);
    EXPECT_DOUBLE_EQ(layout.tealGlow.endRadius, 1860);
    EXPECT_DOUBLE_EQ(layout.roseGlow.startRadius, 10);
    // Just beyond the corners.
    EXPECT_DOUBLE_EQ(layout.roseGlow.centre.x, 1.08 * 1240);
    EXPECT_DOUBLE_EQ(layout.roseGlow.centre.y, -0.08 * 780);
    EXPECT_DOUBLE_EQ(layout.tealGlow.centre.x, -0.1 * 1240);
    EXPECT_DOUBLE_EQ(layout.tealGlow.centre.y, 1.1 * 780);
}

TEST(AtmosphereLayout, ATallWindowScalesByItsHeight) {
    const auto layout = AtmosphereLayout::forSize(700, 1200);
    EXPECT_DOUBLE_EQ(layout.span, 1200);
    // 1.1 * 1200, the same factor as 1364 / 1240 above.
    EXPECT_DOUBLE_EQ(layout.roseCircle.diameter, 1320);
    EXPECT_DOUBLE_EQ(layout.tealGlow.endRadius, 1800);
}

}  // namespace

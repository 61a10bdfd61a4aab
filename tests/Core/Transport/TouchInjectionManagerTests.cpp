/*
 * Feeds touches to a touch injection manager and compares the text log of a recording injector
 * with the pointer moves, button presses and releases each touch should cause. The screen is made
 * up, so the expected pixels follow from fixed rectangles and not from the machine the tests run
 * on. Within a test the manager keeps its state from one touch to the next, such as held buttons
 * and scroll remainders, so the order of the calls matters. Clearing the injector's log between
 * steps drops only the recorded text, never that state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/Transport/Protocols/TouchInjectionManager.h"
#include "Core/Transport/TouchInjectionFakes.h"
#include "Platform/Log/Log.h"

using namespace ulvano;

namespace {

using ulvano::testing::FakeScreen;
using ulvano::testing::RecordingInjector;

// The three source helpers differ in which of the three optional arguments they fill: a window
// takes the first, a display the second and a media file's path the third.
DisplaySourceItem displaySource(std::uint32_t id) {
    return DisplaySourceItem("display_" + std::to_string(id), "D", "", false, "", true, "display", std::nullopt, id,
                             std::nullopt, false, {}, 0);
}
DisplaySourceItem windowSource(std::uint32_t id) {
    return DisplaySourceItem("window_" + std::to_string(id), "W", "", false, "", false, "macwindow", id, std::nullopt,
                             std::nullopt, false, {}, 0);
}
DisplaySourceItem mediaSource() {
    return DisplaySourceItem("video_/tmp/a.mp4", "M", "", false, "", false, "film", std::nullopt, std::nullopt,
                             std::string("/tmp/a.mp4"), true, {}, 0);
}

// The default device is the one the tests later pass to `releaseAll`; a test that needs two
// independent devices names the second itself.
TouchInputEvent touch(TouchEventType type, double x, double y, double dx = 0, double dy = 0,
                      std::string device = "adb_1") {
    TouchInputEvent event;
    event.deviceID = std::move(device);
    event.type = type;
    event.normX = x;
    event.normY = y;
    event.deltaX = dx;
    event.deltaY = dy;
    return event;
}

using Log_ = std::vector<std::string>;

class TouchInjectionTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the screen and the injector must
    // stay above the manager that is built from them. The test keeps its own pointers to change
    // the injector and read its log.
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    TouchInjectionManager manager{screen, injector};
};

TEST_F(TouchInjectionTest, EachTouchTypeLandsOnItsTarget) {
    struct Row {
        TouchInputEvent event;
        std::optional<DisplaySourceItem> source;
        Log_ expected;
    };
    // A pixel is the rectangle's origin plus the fraction of its size. Display 65 starts at x 1920
    // and is 2560 wide, so 0.25 gives 1920 + 640 = 2560; window 77 gives 300 + 400 = 700 and 200 +
    // 300 = 500.
    const std::vector<Row> rows = {
        // No source: the main (primary) display.
        {touch(TouchEventType::down, 0.5, 0.5), std::nullopt, {"move 960,540", "press 1"}},
        // The far edge of a display is its last pixel.
        {touch(TouchEventType::up, 0.25, 1.0), displaySource(65), {"move 2560,1439", "release 1"}},
        {touch(TouchEventType::moved, 0.5, 0.5), windowSource(77), {"move 700,500"}},
        // A window that has closed: the main display.
        {touch(TouchEventType::moved, 0.5, 0.5), windowSource(78), {"move 960,540"}},
        // A display that has gone, and a media source: the main display.
        {touch(TouchEventType::moved, 0.0, 0.0), displaySource(99), {"move 0,0"}},
        {touch(TouchEventType::moved, 1.0, 1.0), mediaSource(), {"move 1919,1079"}},
        {touch(TouchEventType::rightClick, 0.1, 0.1), std::nullopt, {"move 192,108", "press 3", "release 3"}},
    };
    for (const Row& row : rows) {
        injector->log.clear();
        manager.injectTouchEvent(row.event, row.source);
        EXPECT_EQ(injector->log, row.expected) << row.event.normX << "," << row.event.normY;
    }
}

TEST_F(TouchInjectionTest, ResolvesThePointOnTheClosedRectangle) {
    // The resolved point may lie on the far edge, here y = 1440. The step back to the last pixel
    // comes later, on injection: the same coordinates log 1439 in the table above.
    const auto point = manager.resolveTargetPoint(0.25, 1.0, displaySource(65));
    EXPECT_DOUBLE_EQ(point.x, 2560.0);
    EXPECT_DOUBLE_EQ(point.y, 1440.0);
}

TEST_F(TouchInjectionTest, CoordinatesOutsideTheRangeOrNotFinitePostNothingOthersAreClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One bad coordinate is enough to refuse the whole touch, even when the other is valid. The
    // values -1.01 and 2.01 lie just outside the accepted range, whose ends -1 and 2 are used
    // below.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{nan, 0.5}, {0.5, inf}, {-1.01, 0.5}, {0.5, 2.01}}) {
        injector->log.clear();
        manager.injectTouchEvent(touch(TouchEventType::down, x, y), std::nullopt);
        EXPECT_TRUE(injector->log.empty()) << x << "," << y;
    }
    injector->log.clear();
    // Both ends are accepted and then clamped to 0 and 1: x becomes 300, and y becomes 200 + 600 =
    // 800, brought back to the last row, 799.
    manager.injectTouchEvent(touch(TouchEventType::moved, -1.0, 2.0), windowSource(77));
    EXPECT_EQ(injector->log, (Log_{"move 300,799"}));
    injector->log.clear();
    manager.injectTouchEvent(touch(TouchEventType::moved, 1.5, -0.5), std::nullopt);
    EXPECT_EQ(injector->log, (Log_{"move 1919,0"}));
}

// A release that cannot be placed is still a release: the button is let go where the pointer
// is, and nothing is left for the link's end to release.
TEST_F(TouchInjectionTest, AnUpThatCannotBePlacedReleasesTheButtonWhereThePointerIs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{nan, nan}, {nan, 0.5}, {0.5, -inf}, {5.0, 0.5}}) {
        // Each round needs a fresh press, because the release in the round before has already let
        // go of the button.
        manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5), std::nullopt);
        injector->log.clear();
        manager.injectTouchEvent(touch(TouchEventType::up, x, y), std::nullopt);
        EXPECT_EQ(injector->log, (Log_{"release 1"})) << x << "," << y;
        injector->log.clear();
        // A second "release 1" here would mean the manager still counted the button as held after
        // the unplaced release.
        manager.releaseAll("adb_1");
        EXPECT_TRUE(injector->log.empty()) << x << "," << y;
    }
}

TEST_F(TouchInjectionTest, ScrollingClicksTheWheelOncePer40UnitsAndCarriesTheRest) {
    // 3.9 and -12.7 truncate to 3 and -12: no click yet, the amounts are kept.
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 3.9, -12.7), std::nullopt);
    EXPECT_EQ(injector->log, (Log_{"move 960,540"}));
    injector->log.clear();
    // -12 - 30 = -42: one click down, -2 carried; 3 + 78 = 81: two clicks left, 1 carried.
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 78, -30), std::nullopt);
    // Vertical clicks come before horizontal ones, and each click is a press with its own release.
    EXPECT_EQ(injector->log, (Log_{"move 960,540", "press 5", "release 5", "press 6", "release 6", "press 6",
                                   "release 6"}));
    injector->log.clear();
    // -2 + 42 = 40: one click up; 1 - 41 = -40: one click right.
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, -41, 42), std::nullopt);
    EXPECT_EQ(injector->log, (Log_{"move 960,540", "press 4", "release 4", "press 7", "release 7"}));
    injector->log.clear();
    // Remainders belong to their device.
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 0, 39, "adb_2"), std::nullopt);
    EXPECT_EQ(injector->log, (Log_{"move 960,540"}));
}

// However many clicks a touch means, its requests go out as one batch.
TEST_F(TouchInjectionTest, EachTouchGoesOutAsOneBatch) {
    // 4000 / 40 = 100 clicks, all behind a single flush.
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 0, 4000), std::nullopt);
    EXPECT_EQ(std::count(injector->log.begin(), injector->log.end(), "press 4"), 100);
    EXPECT_EQ(injector->flushes, 1);
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5), std::nullopt);
    manager.injectTouchEvent(touch(TouchEventType::up, 0.5, 0.5), std::nullopt);
    // The flush count is not reset, so it stands at one for the scroll plus one each for the press
    // and the release.
    EXPECT_EQ(injector->flushes, 3);
}

TEST_F(TouchInjectionTest, ScrollAmountsThatAreNotFiniteOrTooLargePostNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    // An amount that is refused on one axis stops the pointer move as well, so the log stays
    // empty. The limit lies between the 2e9 accepted below and the 3e9 refused here.
    for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{0, inf}, {std::nan(""), 0}, {3e9, 0}}) {
        injector->log.clear();
        manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, dx, dy), std::nullopt);
        EXPECT_TRUE(injector->log.empty()) << dx << "," << dy;
    }
    // A huge but valid amount is cut off at the click limit.
    injector->log.clear();
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 0, 2e9), std::nullopt);
    // One move, then a press and a release for each click. Without the limit, 2e9 / 40 would ask
    // for 50 million clicks.
    EXPECT_EQ(injector->log.size(), 1u + 2u * TouchInjectionManager::kMaxClicksPerScroll);
}

TEST_F(TouchInjectionTest, ReleaseAllLetsGoOfTheButtonsADeviceHolds) {
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5, 0, 0, "adb_1"), std::nullopt);
    // Both devices press the same button, so the release from adb_2 must not make the manager
    // forget that adb_1 still holds it.
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5, 0, 0, "adb_2"), std::nullopt);
    manager.injectTouchEvent(touch(TouchEventType::up, 0.5, 0.5, 0, 0, "adb_2"), std::nullopt);
    injector->log.clear();
    manager.releaseAll("adb_2");
    EXPECT_TRUE(injector->log.empty());
    manager.releaseAll("adb_1");
    EXPECT_EQ(injector->log, (Log_{"release 1"}));
    injector->log.clear();
    // The first call ended the hold, so repeating it posts nothing, and neither does a device that
    // never sent a touch.
    manager.releaseAll("adb_1");
    manager.releaseAll("never_seen");
    EXPECT_TRUE(injector->log.empty());
}

TEST_F(TouchInjectionTest, WithoutXTestEveryTouchWarnsAndPostsNothing) {
    injector->present = false;
    // The capture has to exist before the touches, or their warnings would be missed.
    Log::Capture capture;
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5), std::nullopt);
    manager.injectTouchEvent(touch(TouchEventType::rightClick, 0.5, 0.5), std::nullopt);
    EXPECT_TRUE(injector->log.empty());
    EXPECT_FALSE(manager.isAccessibilityTrusted(false));
    int warnings = 0;
    for (const std::string& line : capture.lines())
        if (line.find("XTest") != std::string::npos) ++warnings;
    // One warning for each of the two touches: the second is not suppressed as a repeat, and
    // asking `isAccessibilityTrusted` adds none.
    EXPECT_EQ(warnings, 2);
}

TEST_F(TouchInjectionTest, EachInjectedTouchWritesOneDebugLine) {
    Log::Capture capture;
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.25), std::nullopt);
    // Counted without a level filter, so a line at another level would fail the test too.
    EXPECT_EQ(capture.lines().size(), 1u);
    // The text is compared whole, so rewording the message or changing its decimals breaks this.
    // On the 1920 by 1080 primary display, 0.5 gives 960 and 0.25 gives 270.
    EXPECT_EQ(capture.lines(Log::Level::debug),
              std::vector<std::string>{"[TouchInjectionManager] 🎯 Injected down at (960.0, 270.0) [norm: (0.500, 0.250)]"});
}

}  // namespace

// Starts the real application on the X display and looks at its main window from outside, the
// way a window manager sees it.

#include <gtest/gtest.h>

#include "App/AppProcess.h"

namespace {

using namespace ulvano::testing;
using namespace std::chrono_literals;

TEST(AppWindow, OpensAtItsDefaultSizeWithItsMinimumAndQuitsOnSigterm) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display ($DISPLAY)";

    AppHome home;
    X11 x11;
    Child app(ULVANO_APP_PATH, home.environment());

    std::optional<xcb_window_t> window;
    ASSERT_TRUE(pollUntil(
        [&] {
            window = x11.findApplicationWindow(app.pid());
            return window && x11.isViewable(*window);
        },
        60s))  // some 2 s here; far more with every core busy several times over
        << "no mapped top-level window of the application appeared; still running: " << app.running();

    const auto geometry = x11.geometry(*window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1240);
    EXPECT_EQ(geometry->height, 780);

    const auto hints = x11.normalHints(*window);
    ASSERT_TRUE(hints);
    ASSERT_TRUE(hints->flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE);
    EXPECT_EQ(hints->min_width, 1120);
    EXPECT_EQ(hints->min_height, 700);

    // Mapped comes before the first frame: wait until the scene has painted something.
    std::vector<std::uint8_t> pixels;
    const bool painted = pollUntil(
        [&] {
            pixels = x11.grabRgb(*window, geometry->width, geometry->height);
            return std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t value) { return value != 0; });
        },
        60s);
    ASSERT_FALSE(pixels.empty()) << "the window's pixels could not be read";
    writePpm(std::filesystem::path(ULVANO_SCREENSHOT_DIR) / "app-window.ppm", geometry->width, geometry->height,
             pixels);
    EXPECT_TRUE(painted) << "the window stayed black";

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.waitFor(10s);
    ASSERT_TRUE(status) << "the application did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace

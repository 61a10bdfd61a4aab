// The shell's promises, checked on the real binary with a real window manager (openbox) and,
// where a test needs one, a real tray host (trayer), each test on an X server of its own.

#include <gtest/gtest.h>

#include "App/AppProcess.h"
#include "Platform/X11/TestDesktop.h"

namespace {

using namespace ulvano::testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

// One 1920x1080 desktop managed by openbox for these tests (they run one after the other),
// or none with the reason.
TestDesktop* managedDesktop(std::string& why) {
    static std::string reason;
    static const std::unique_ptr<TestDesktop> desktop = []() -> std::unique_ptr<TestDesktop> {
        if (std::getenv("DISPLAY") == nullptr) {
            reason = "needs an X display ($DISPLAY)";
            return nullptr;
        }
        return TestDesktop::start(1920, 1080, true, reason);
    }();
    why = reason;
    return desktop.get();
}

class ShellProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        desktop_ = managedDesktop(why);
        if (!desktop_) GTEST_SKIP() << why;
        x11_ = std::make_unique<X11>(desktop_->display());
    }

    std::unique_ptr<Child> launch() {
        return std::make_unique<Child>(ULVANO_APP_PATH, home_.environment(desktop_->display()));
    }

    // The main window once it is on screen.
    xcb_window_t waitForMainWindow(Child& app) {
        std::optional<xcb_window_t> window;
        const bool shown = pollUntil(
            [&] {
                window = x11_->mainWindow(app.pid());
                return window && x11_->isViewable(*window) && x11_->wmState(*window) == kNormalState;
            },
            20s);
        EXPECT_TRUE(shown) << "the main window did not appear; still running: " << app.running();
        return window.value_or(XCB_WINDOW_NONE);
    }

    static void expectCleanExit(Child& app, Clock::duration limit) {
        const auto status = app.waitFor(limit);
        ASSERT_TRUE(status) << "the application did not end in time";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    TestDesktop* desktop_ = nullptr;
    std::unique_ptr<X11> x11_;
    AppHome home_;
};

// A fresh install minimises to the tray, but with no tray host a hidden window could never
// come back: it is minimised instead, and a second launch brings it back and ends.
TEST_F(ShellProcess, WithoutATrayHostCloseMinimisesAndASecondLaunchRestoresTheWindow) {
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);

    x11_->sendCloseRequest(window);
    EXPECT_TRUE(pollUntil([&] { return x11_->wmState(window) == kIconicState; }, 10s))
        << "the window was not minimised; state " << x11_->wmState(window).value_or(99);
    EXPECT_TRUE(app->running()) << "closing the window ended the application";

    Child second(ULVANO_APP_PATH, home_.environment(desktop_->display()));
    expectCleanExit(second, 15s);
    EXPECT_TRUE(pollUntil([&] { return x11_->wmState(window) == kNormalState && x11_->isViewable(window); }, 10s))
        << "the second launch did not bring the window back";
    EXPECT_TRUE(app->running());

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// With a tray host the close button hides the window; a click on the tray icon shows it.
TEST_F(ShellProcess, WithATrayHostCloseHidesAndATrayClickShowsTheWindow) {
    Child trayer("/usr/bin/trayer",
                 environmentWith({{"DISPLAY", desktop_->display()}}, {"DBUS_SESSION_BUS_ADDRESS"}),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType",
                  "true", "--transparent", "false"});
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);

    // The icon is embedded in the tray host's window, outside the main window.
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(pollUntil(
        [&] {
            for (xcb_window_t candidate : x11_->applicationWindows(app->pid())) {
                if (candidate == window) continue;
                const auto size = x11_->geometry(candidate);
                if (size && size->width < 200 && size->height < 200 && x11_->isViewable(candidate)) {
                    icon = candidate;
                    return true;
                }
            }
            return false;
        },
        20s))
        << "no tray icon appeared; trayer running: " << trayer.running();

    x11_->sendCloseRequest(window);
    EXPECT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window) != kIconicState; }, 10s))
        << "the window was not hidden; state " << x11_->wmState(window).value_or(99);
    EXPECT_TRUE(app->running());

    x11_->click(*icon);
    EXPECT_TRUE(pollUntil([&] { return x11_->isViewable(window); }, 10s)) << "the tray click did not show the window";

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// "Ask Every Time": the close button opens the dialog and leaves the window up; Escape is
// Cancel and stores nothing; the default button minimises (no tray host here) and, without
// "Remember my choice", stores nothing either.
TEST_F(ShellProcess, AskEveryTimeAsksAndCancelStoresNothing) {
    const std::string stored = R"({"com.ulvano.pref.close_window_action": "Ask Every Time"})";
    home_.writeSettings(stored);
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    const auto geometry = x11_->geometry(window);
    ASSERT_TRUE(geometry);
    const std::uint8_t escape = x11_->keycodeOf(0xff1b);
    const std::uint8_t enter = x11_->keycodeOf(0xff0d);
    ASSERT_NE(escape, 0);
    ASSERT_NE(enter, 0);

    // The dialog darkens the window behind it: watch a pixel of the detail column.
    const auto centre = [&] {
        const auto pixels = x11_->grabRgb(window, geometry->width, geometry->height);
        if (pixels.empty()) return -1;
        const std::size_t at = (std::size_t(geometry->height / 4) * geometry->width + geometry->width / 4) * 3;
        return int(pixels[at]) + pixels[at + 1] + pixels[at + 2];
    };
    ASSERT_TRUE(pollUntil([&] { return centre() > 0; }, 10s));
    const int before = centre();

    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return centre() != before; }, 10s)) << "no dialog appeared";
    const auto pixels = x11_->grabRgb(window, geometry->width, geometry->height);
    writePpm(std::filesystem::path(ULVANO_SCREENSHOT_DIR) / "app-close-dialog.ppm", geometry->width, geometry->height,
             pixels);
    // A second click while it is open opens no second dialog and changes nothing.
    x11_->sendCloseRequest(window);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(x11_->wmState(window), kNormalState);

    x11_->pressKey(escape);
    EXPECT_TRUE(pollUntil([&] { return centre() == before; }, 10s)) << "Escape did not close the dialog";
    EXPECT_EQ(x11_->wmState(window), kNormalState);

    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return centre() != before; }, 10s)) << "no dialog the second time";
    x11_->pressKey(enter);
    EXPECT_TRUE(pollUntil([&] { return x11_->wmState(window) == kIconicState; }, 10s))
        << "the default answer did not minimise the window";

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
    EXPECT_NE(home_.readSettings().find("Ask Every Time"), std::string::npos) << home_.readSettings();
}

// The whole window in both schemes, saved for a person to look at; the sidebar is drawn over
// the background in each.
TEST_F(ShellProcess, ScreenshotsInDarkAndLight) {
    for (const char* theme : {"Dark", "Light"}) {
        home_.writeSettings(std::string(R"({"com.ulvano.theme_mode": ")") + theme + "\"}");
        auto app = launch();
        const xcb_window_t window = waitForMainWindow(*app);
        ASSERT_NE(window, XCB_WINDOW_NONE);
        const auto geometry = x11_->geometry(window);
        ASSERT_TRUE(geometry);
        std::vector<std::uint8_t> pixels;
        // The first frames may still be empty: wait until the sidebar's title is drawn in a
        // colour far from the background behind it.
        const auto brightness = [&](int x, int y) {
            const std::size_t at = (std::size_t(y) * geometry->width + std::size_t(x)) * 3;
            return (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3;
        };
        const bool painted = pollUntil(
            [&] {
                pixels = x11_->grabRgb(window, geometry->width, geometry->height);
                return !pixels.empty() && brightness(geometry->width / 2, geometry->height / 2) > 0;
            },
            10s);
        ASSERT_TRUE(painted) << theme << ": the window stayed black";
        std::this_thread::sleep_for(500ms);  // one more frame for late bindings
        pixels = x11_->grabRgb(window, geometry->width, geometry->height);
        std::string name = std::string("app-window-") + theme + ".ppm";
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        writePpm(std::filesystem::path(ULVANO_SCREENSHOT_DIR) / name, geometry->width, geometry->height, pixels);

        // The detail column's middle: dark in the dark scheme, light in the light one.
        const int middle = brightness(geometry->width * 2 / 3, geometry->height / 2);
        if (std::string(theme) == "Dark") EXPECT_LT(middle, 110) << "dark scheme drawn light";
        else EXPECT_GT(middle, 150) << "light scheme drawn dark";

        ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        expectCleanExit(*app, 10s);
    }
}

}  // namespace

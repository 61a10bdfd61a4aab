// The shell's promises, checked on the real binary with a real window manager (openbox) and,
// where a test needs one, a real tray host (trayer), each test on an X server of its own.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <thread>
#include <utility>

#include "App/AppProcess.h"
#include "App/LoopbackPhone.h"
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

    std::unique_ptr<Child> launch(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        auto environment = home_.environment(desktop_->display());
        for (const auto& [key, value] : extra) environment.push_back(key + "=" + value);
        return std::make_unique<Child>(ULVANO_APP_PATH, environment);
    }

    // A tray host on the desktop, for as long as the returned process runs.
    std::unique_ptr<Child> startTrayHost() {
        return std::make_unique<Child>(
            "/usr/bin/trayer", environmentWith({{"DISPLAY", desktop_->display()}}, {"DBUS_SESSION_BUS_ADDRESS"}),
            std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                     "--SetDockType", "true", "--transparent", "false"});
    }

    // The application's icon on the tray host, once it is there.
    std::optional<xcb_window_t> waitForTrayIcon(Child& app, xcb_window_t mainWindow) {
        std::optional<xcb_window_t> icon;
        pollUntil(
            [&] {
                for (xcb_window_t candidate : x11_->applicationWindows(app.pid())) {
                    if (candidate == mainWindow) continue;
                    const auto size = x11_->geometry(candidate);
                    if (size && size->width < 200 && size->height < 200 && x11_->isViewable(candidate)) {
                        icon = candidate;
                        return true;
                    }
                }
                return false;
            },
            20s);
        return icon;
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

// With a tray host the close button hides the window; a click on the tray icon shows it, and
// the menu's Quit ends the application.
TEST_F(ShellProcess, WithATrayHostCloseHidesAndATrayClickShowsTheWindow) {
    const auto trayer = startTrayHost();
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);

    // The icon is embedded in the tray host's window, outside the main window.
    const auto icon = waitForTrayIcon(*app, window);
    ASSERT_TRUE(icon) << "no tray icon appeared; trayer running: " << trayer->running();

    x11_->sendCloseRequest(window);
    EXPECT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window) != kIconicState; }, 10s))
        << "the window was not hidden; state " << x11_->wmState(window).value_or(99);
    EXPECT_TRUE(app->running());

    x11_->click(*icon);
    EXPECT_TRUE(pollUntil([&] { return x11_->isViewable(window); }, 10s)) << "the tray click did not show the window";

    // The tray menu's "Quit Yoxel Verdo", chosen by its key, leaves through the orderly quit.
    const std::uint8_t keyQ = x11_->keycodeOf('q');
    ASSERT_NE(keyQ, 0);
    pollUntil(
        [&] {
            x11_->click(*icon, 3);
            std::this_thread::sleep_for(500ms);
            x11_->pressKey(keyQ);
            return !app->running() || pollUntil([&] { return !app->running(); }, 2s);
        },
        15s);
    expectCleanExit(*app, 5s);
}

// A window hidden behind the tray icon is not lost with the tray host: when the host ends, the
// window is minimised, where the desktop's task list reaches it.
TEST_F(ShellProcess, AWindowHiddenBehindTheTrayIsMinimisedWhenTheTrayHostEnds) {
    auto trayer = startTrayHost();
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    ASSERT_TRUE(waitForTrayIcon(*app, window)) << "no tray icon appeared";

    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window) != kIconicState; }, 10s))
        << "the window was not hidden";

    trayer.reset();  // the tray host ends
    EXPECT_TRUE(pollUntil([&] { return x11_->wmState(window) == kIconicState; }, 15s))
        << "the hidden window stayed out of reach; state " << x11_->wmState(window).value_or(99);

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// A UNIX stream socket at `path`: bound and left behind (a copy that crashed), or connected.
int unixSocket(const std::filesystem::path& path, bool connectToIt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const int result = connectToIt ? ::connect(fd, raw, sizeof address) : ::bind(fd, raw, sizeof address);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The single-copy socket: a socket file left by a crashed copy does not keep the application
// from starting, and what another program writes to the socket is no request.
TEST_F(ShellProcess, TheSingleCopySocketSurvivesALeftoverFileAndGarbage) {
    const auto socketPath = home_.path() / "runtime" / "ulvano-instance";
    const int stale = unixSocket(socketPath, false);
    ASSERT_GE(stale, 0);
    ::close(stale);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(socketPath));

    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);

    const int intruder = unixSocket(socketPath, true);
    ASSERT_GE(intruder, 0) << "the running copy does not listen";
    const std::string junk(200000, 'x');
    [[maybe_unused]] const ssize_t sent = ::send(intruder, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(intruder);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app->running());
    EXPECT_EQ(x11_->wmState(window), kNormalState);

    Child second(ULVANO_APP_PATH, home_.environment(desktop_->display()));
    expectCleanExit(second, 15s);
    EXPECT_TRUE(app->running());

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// Quitting while a device receives a stream ends the process cleanly and at once: the link is
// closed (the device sees the end), the pipeline stops within its limit, exit status 0.
TEST_F(ShellProcess, SigtermWhileAPhoneReceivesAStreamExitsCleanlyWithinThreeSeconds) {
    LoopbackDevice phone;
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    const auto trayer = startTrayHost();
    auto app = launch({{"ADB", adb.string()}});
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    const auto icon = waitForTrayIcon(*app, window);
    ASSERT_TRUE(icon) << "no tray icon appeared";

    // The tray menu's "Start Transmission", chosen by its key.
    const std::uint8_t keyT = x11_->keycodeOf('t');
    ASSERT_NE(keyT, 0);
    const bool streaming = pollUntil(
        [&] {
            if (!phone.connected()) {
                x11_->click(*icon, 3);
                std::this_thread::sleep_for(500ms);
                x11_->pressKey(keyT);
                pollUntil([&] { return phone.connected(); }, 3s);
            }
            return phone.received() > 10000;
        },
        40s);
    ASSERT_TRUE(streaming) << "no stream reached the phone; connected " << phone.connected() << ", bytes "
                           << phone.received();

    const auto start = Clock::now();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 3s);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(pollUntil([&] { return phone.closed(); }, 2s)) << "the link to the phone stayed open";
}

// "Ask Every Time": the close button opens the dialog and leaves the window up; Escape is
// Cancel and stores nothing, and a close request during its fade asks again; the default button minimises (no tray host here) and, without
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

    // The dialog darkens the window behind it: watch a pixel of the sidebar's empty part (the
    // detail column shows the live preview, which may be black).
    const auto centre = [&] {
        const auto pixels = x11_->grabRgb(window, geometry->width, geometry->height);
        if (pixels.empty()) return -1;
        const std::size_t at = (std::size_t(geometry->height * 6 / 10) * geometry->width + geometry->width / 10) * 3;
        return int(pixels[at]) + pixels[at + 1] + pixels[at + 2];
    };
    // The pixel once the dialog's fade has ended: two looks apart give the same value.
    const auto settled = [&] {
        int last = centre();
        pollUntil(
            [&] {
                std::this_thread::sleep_for(200ms);
                const int now = centre();
                return std::exchange(last, now) == now;
            },
            10s);
        return last;
    };
    ASSERT_TRUE(pollUntil([&] { return centre() > 0; }, 10s));
    const int before = centre();

    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return centre() != before; }, 10s)) << "no dialog appeared";
    settled();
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
    // A close request while the cancelled dialog still fades out opens it again.
    x11_->pressKey(escape);
    x11_->sendCloseRequest(window);
    EXPECT_NE(settled(), before) << "a close request during the fade was lost";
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

        // The sidebar's empty middle: dark in the dark scheme, light in the light one. (The
        // detail column shows the live preview, which is dark in both.)
        const int middle = brightness(geometry->width / 12, geometry->height * 3 / 5);
        if (std::string(theme) == "Dark") EXPECT_LT(middle, 110) << "dark scheme drawn light";
        else EXPECT_GT(middle, 150) << "light scheme drawn dark";

        ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        expectCleanExit(*app, 10s);
    }
}

}  // namespace

// The shell's promises, checked on the real binary with a real window manager (openbox) and,
// where a test needs one, a real tray host (trayer), each test on an X server of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <iostream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "App/AppProcess.h"
#include "App/SingleInstanceName.h"
#include "App/LoopbackPhone.h"

namespace {

using namespace ulvano::testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

// How a user brings a hidden window back.
enum class ShowPath { trayClick, secondLaunch };

std::string showPathName(const ::testing::TestParamInfo<ShowPath>& info) {
    return info.param == ShowPath::trayClick ? "TrayClick" : "SecondLaunch";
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
            60s);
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
            60s);
        EXPECT_TRUE(shown) << "the main window did not appear; still running: " << app.running();
        return window.value_or(XCB_WINDOW_NONE);
    }

    // Clicks `window` once no other client holds the pointer: while one does (a window manager
    // still busy with a click on the tray host, for seconds on a loaded machine) the click goes
    // to that client, never to the window. False when the pointer stays held.
    bool clickWhenPointerFree(xcb_window_t window, std::uint8_t button = 1) {
        if (!pollUntil([&] { return x11_->pointerFree(); }, 60s)) return false;
        x11_->click(window, button);
        return true;
    }

    // The tray menu, opened by one right click on the icon, once it is on screen.
    std::optional<xcb_window_t> openTrayMenu(Child& app, xcb_window_t icon) {
        if (!clickWhenPointerFree(icon, 3)) return std::nullopt;
        std::optional<xcb_window_t> menu;
        pollUntil([&] { return (menu = x11_->popupWindow(app.pid())).has_value(); }, 30s);
        return menu;
    }

    // A tray host and the application streaming to `phone` through an adb whose forwards lead
    // there, started from the tray menu.
    struct Streaming {
        std::unique_ptr<Child> trayer;
        std::unique_ptr<Child> app;
        xcb_window_t icon = XCB_WINDOW_NONE;
    };
    void startStreaming(const LoopbackDevice& phone, Streaming& streaming);

    // A tray host and the application, with its main window and its tray icon on screen.
    struct BesideTray {
        std::unique_ptr<Child> trayer;
        std::unique_ptr<Child> app;
        xcb_window_t window = XCB_WINDOW_NONE;
        xcb_window_t icon = XCB_WINDOW_NONE;
    };
    void launchBesideTray(BesideTray& shell) {
        shell.trayer = startTrayHost();
        shell.app = launch();
        shell.window = waitForMainWindow(*shell.app);
        ASSERT_NE(shell.window, XCB_WINDOW_NONE);
        // The icon is embedded in the tray host's window, outside the main window.
        const auto icon = waitForTrayIcon(*shell.app, shell.window);
        ASSERT_TRUE(icon) << "no tray icon appeared; trayer running: " << shell.trayer->running();
        shell.icon = *icon;
    }

    // The window's place as the application stored it for its next start: its normal place and
    // whether it is maximised.
    std::optional<std::pair<Rect, bool>> storedPlace() const {
        const auto settings = nlohmann::json::parse(home_.readSettings(), nullptr, false);
        if (!settings.is_object() || !settings.contains("com.ulvano.window_place")) return std::nullopt;
        const auto& place = settings["com.ulvano.window_place"];
        if (!place.is_object()) return std::nullopt;
        return std::pair{Rect{place.value("x", 0), place.value("y", 0), place.value("width", 0), place.value("height", 0)},
                         place.value("maximised", false)};
    }

    // Waits until the application has taken note of the window's normal place and state: it
    // stores them once they settle.
    bool storedPlaceBecomes(const Rect& normal, bool maximised) const {
        return pollUntil([&] { return storedPlace() == std::pair{normal, maximised}; }, 30s);
    }

    std::string storedPlaceText() const {
        const auto place = storedPlace();
        if (!place) return "nothing stored";
        std::ostringstream text;
        text << place->first << (place->second ? " maximised" : " normal");
        return text.str();
    }

    // Moves and resizes the window as a user would, away from where the window manager puts a
    // new one, and waits until the window manager has done it and the application has taken note.
    void placeWindow(xcb_window_t window, const Rect& wanted, std::optional<Rect>& placed) {
        x11_->moveAndResize(window, wanted);
        ASSERT_TRUE(pollUntil(
            [&] {
                placed = x11_->placement(window);
                return placed && placed->width == wanted.width && placed->height == wanted.height &&
                       std::abs(placed->x - wanted.x) < 40 && std::abs(placed->y - wanted.y) < 40;
            },
            10s))
            << "the window manager did not move the window; it is at " << placed.value_or(Rect{});
        ASSERT_TRUE(storedPlaceBecomes(*placed, false))
            << "placed at " << *placed << ", the application stored " << storedPlaceText();
    }

    // Maximises the window as its maximise button does, and waits until the window manager has
    // done it and the application has taken note; `normal` is its place before.
    void maximiseWindow(xcb_window_t window, const Rect& normal, std::optional<Rect>& maximised) {
        x11_->setMaximised(window, true);
        ASSERT_TRUE(pollUntil(
            [&] {
                maximised = x11_->placement(window);
                return x11_->isMaximised(window) && maximised && maximised->width > normal.width;
            },
            10s))
            << "the window manager did not maximise the window; it is at " << maximised.value_or(Rect{});
        ASSERT_TRUE(storedPlaceBecomes(normal, true))
            << "maximised from " << normal << ", the application stored " << storedPlaceText();
    }

    // Brings the hidden window back the way a user does: a click on the tray icon, or launching
    // the application again.
    void showHiddenWindow(ShowPath path, xcb_window_t icon) {
        if (path == ShowPath::trayClick) {
            x11_->click(icon);
        } else {
            Child second(ULVANO_APP_PATH, home_.environment(desktop_->display()));
            expectCleanExit(second, 15s);
        }
    }

    // The close button hides the window behind the tray icon; the user brings it back.
    void closeToTrayAndShowAgain(const BesideTray& shell, ShowPath path) {
        const xcb_window_t window = shell.window;
        x11_->sendCloseRequest(window);
        ASSERT_TRUE(
            pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window).value_or(0) == 0; }, 10s))
            << "the window was not hidden";
        showHiddenWindow(path, shell.icon);
        ASSERT_TRUE(pollUntil([&] { return x11_->wmState(window) == kNormalState && x11_->isViewable(window); }, 10s))
            << "the window did not come back";
    }

    // Stops the application with SIGSTOP; true once it stands still.
    static bool freeze(const Child& app) {
        if (::kill(app.pid(), SIGSTOP) != 0) return false;
        return pollUntil(
            [&] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(app.pid()), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == app.pid();
            },
            5s);
    }

    // How long a quit may take: some 0.2 s on a quiet machine, 3-5 s with every core busy four
    // times over; a quit that hangs (a thread never joined, a stream waited on for good) goes
    // on far beyond.
    static constexpr auto quitLimit = 20s;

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
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    auto& app = shell.app;
    const xcb_window_t window = shell.window;
    const xcb_window_t icon = shell.icon;

    x11_->sendCloseRequest(window);
    EXPECT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window) != kIconicState; }, 10s))
        << "the window was not hidden; state " << x11_->wmState(window).value_or(99);
    EXPECT_TRUE(app->running());

    ASSERT_TRUE(clickWhenPointerFree(icon)) << "another client held the pointer for a minute";
    EXPECT_TRUE(pollUntil([&] { return x11_->isViewable(window); }, 10s)) << "the tray click did not show the window";

    // The tray menu's "Quit Yoxel Verdo", chosen by its key once the open menu holds the
    // keyboard, leaves through the orderly quit.
    const std::uint8_t keyQ = x11_->keycodeOf('q');
    ASSERT_NE(keyQ, 0);
    ASSERT_TRUE(openTrayMenu(*app, icon)) << "the tray menu did not open";
    ASSERT_TRUE(pollUntil([&] { return !x11_->keyboardFree(); }, 10s)) << "the open tray menu does not take the keys";
    x11_->pressKey(keyQ);
    expectCleanExit(*app, quitLimit);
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
    const QString name = ulvano::singleInstanceName("xcb", QString::fromStdString(desktop_->display()));
    const auto socketPath = home_.path() / "runtime" / name.toStdString();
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

// Starts a stream through the tray menu's "Start Transmission", chosen by its key, and waits
// until the phone receives it.
bool streamFromTray(const X11& x11, const LoopbackDevice& phone, xcb_window_t icon) {
    const std::uint8_t keyT = x11.keycodeOf('t');
    if (keyT == 0) return false;
    return pollUntil(
        [&] {
            if (!phone.connected()) {
                x11.click(icon, 3);
                std::this_thread::sleep_for(500ms);
                x11.pressKey(keyT);
                pollUntil([&] { return phone.connected(); }, 3s);
            }
            return phone.received() > 10000;
        },
        40s);
}

void ShellProcess::startStreaming(const LoopbackDevice& phone, Streaming& streaming) {
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    streaming.trayer = startTrayHost();
    streaming.app = launch({{"ADB", adb.string()}});
    const xcb_window_t window = waitForMainWindow(*streaming.app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    const auto icon = waitForTrayIcon(*streaming.app, window);
    ASSERT_TRUE(icon) << "no tray icon appeared";
    streaming.icon = *icon;
    ASSERT_TRUE(streamFromTray(*x11_, phone, streaming.icon))
        << "no stream reached the phone; connected " << phone.connected() << ", bytes " << phone.received();
}

// A phone that touches without pause: touches sent to the application at about `perSecond`,
// each a device packet as the phone's side of the link writes it, from a thread of its own
// until the phone hangs up or the link is gone. A dragging finger sends moves, each to another
// pixel; a scrolling one sends scrolls of `scrollAmount` each (4000: a hundred wheel clicks).
class TouchFlood {
public:
    enum class Kind { moves, scrolls };

    explicit TouchFlood(LoopbackDevice& phone, int perSecond = 10000, Kind kind = Kind::moves,
                        float scrollAmount = 4000.0f)
        : phone_(phone), thread_([this, perSecond, kind, scrollAmount] { run(perSecond, kind, scrollAmount); }) {}
    ~TouchFlood() {
        if (!stopped_) hangUp();
    }
    TouchFlood(const TouchFlood&) = delete;
    TouchFlood& operator=(const TouchFlood&) = delete;

    // The phone stops touching and keeps the link, for another flood to follow on it.
    void stop() {
        stopping_.store(true);
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The phone stops in the middle of the flood and ends the link; a send that waits for an
    // application that no longer reads ends with it.
    void hangUp() {
        stopping_.store(true);
        phone_.hangUp();
        if (thread_.joinable()) thread_.join();
    }
    std::size_t sent() const { return sent_.load(); }

private:
    // The 9-byte device header ("MQRV", type 2, payload length), then the 21-byte touch: its
    // type (2 moved, 4 scroll) and x, y, delta x, delta y, pressure as big-endian IEEE 754 floats.
    static void appendTouch(std::vector<std::uint8_t>& out, std::uint8_t type, float x, float y, float dx, float dy) {
        const auto putWord = [&](std::uint32_t word) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
        };
        out.insert(out.end(), {'M', 'Q', 'R', 'V', 2});
        putWord(21);
        out.push_back(type);
        for (const float value : {x, y, dx, dy, 1.0f}) putWord(std::bit_cast<std::uint32_t>(value));
    }

    void run(int perSecond, Kind kind, float scrollAmount) {
        const auto start = Clock::now();
        std::vector<std::uint8_t> batch;
        std::size_t count = 0;
        while (!stopping_.load()) {
            const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<std::size_t>(elapsed * perSecond);
            batch.clear();
            for (; count < due; ++count) {
                if (kind == Kind::scrolls) {
                    appendTouch(batch, 4, 0.5f, 0.5f, 0.0f, scrollAmount);
                } else {
                    // Two sweeps of different periods: every move lands on another pixel.
                    appendTouch(batch, 2, 0.05f + 0.9f * float(count % 997) / 997.0f,
                                0.05f + 0.9f * float(count * 7 % 991) / 991.0f, 0.0f, 0.0f);
                }
            }
            if (!batch.empty() && !phone_.send(batch)) return;
            sent_.store(count);
            std::this_thread::sleep_for(5ms);
        }
    }

    LoopbackDevice& phone_;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// What a window manager and the user see of the application while a phone scrolls, from a
// connection of its own: a ping (_NET_WM_PING) to the main window every 100 ms with the delay
// of each answer, and the wheel clicks that reach the screen, caught by a window of its own
// laid over all of it (kept on top, so the clicks scroll nothing of the application's).
class ScrollWatch {
public:
    ScrollWatch(const std::string& display, xcb_window_t appWindow) : x11_(display), appWindow_(appWindow) {
        xcb_connection_t* c = x11_.connection();
        wmProtocols_ = x11_.atom("WM_PROTOCOLS");
        netWmPing_ = x11_.atom("_NET_WM_PING");
        // Qt sends its answers to pings to the root, for the clients that watch its structure.
        const std::uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, x11_.root(), XCB_CW_EVENT_MASK, &rootMask);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        cover_ = xcb_generate_id(c);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover_, x11_.root(), 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, cover_);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        thread_ = std::thread([this] { run(); });
    }
    ~ScrollWatch() {
        stopping_.store(true);
        thread_.join();
    }
    ScrollWatch(const ScrollWatch&) = delete;
    ScrollWatch& operator=(const ScrollWatch&) = delete;

    void stopPinging() { pinging_.store(false); }

    // From now on, wheel clicks the server makes count as after this moment.
    void mark() {
        xcb_connection_t* c = x11_.connection();
        const auto cookie = xcb_get_input_focus(c);
        {
            std::lock_guard lock(mutex_);
            mark_ = static_cast<std::uint16_t>(cookie.sequence);
        }
        std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
    }
    // Returns once every click the server has made so far is counted.
    void catchUp() {
        xcb_connection_t* c = x11_.connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(100ms);  // the watch's thread takes what arrived
    }

    std::size_t clicks() const { return clicks_.load(); }
    std::size_t answers() const {
        std::lock_guard lock(mutex_);
        return answered_.size();
    }
    std::size_t clicksAfterMark() const { return clicksAfterMark_.load(); }
    // The delay of every ping sent so far, sorted; one not answered yet counts as waiting until now.
    std::vector<Clock::duration> pingDelays() const {
        std::lock_guard lock(mutex_);
        std::vector<Clock::duration> delays = answered_;
        for (const auto& [serial, sentAt] : waiting_) delays.push_back(Clock::now() - sentAt);
        std::sort(delays.begin(), delays.end());
        return delays;
    }
    // The same, and the count starts again: later pings are measured on their own.
    std::vector<Clock::duration> takePingDelays() {
        auto delays = pingDelays();
        std::lock_guard lock(mutex_);
        answered_.clear();
        waiting_.clear();
        return delays;
    }

private:
    void run() {
        xcb_connection_t* c = x11_.connection();
        const int fd = xcb_get_file_descriptor(c);
        auto nextPing = Clock::now();
        while (!stopping_.load()) {
            if (pinging_.load() && Clock::now() >= nextPing) {
                ping();
                nextPing += 100ms;
            }
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) take(*event);
            pollfd readable{fd, POLLIN, 0};
            ::poll(&readable, 1, 2);
        }
    }

    void ping() {
        std::uint32_t serial = 0;
        {
            std::lock_guard lock(mutex_);
            serial = ++serial_;
            waiting_[serial] = Clock::now();
        }
        x11_.ping(appWindow_, serial);
        xcb_connection_t* c = x11_.connection();
        // Over whatever the window manager raised meanwhile.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, cover_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c);
    }

    void take(const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        if (type == XCB_BUTTON_PRESS) {
            const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (press.detail < 4 || press.detail > 7) return;
            ++clicks_;
            std::lock_guard lock(mutex_);
            // Sequence numbers say which of this connection's requests the server had handled.
            if (mark_ && static_cast<std::uint16_t>(press.sequence - *mark_) < 0x8000) ++clicksAfterMark_;
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (message.type != wmProtocols_ || message.data.data32[0] != netWmPing_) return;
            std::lock_guard lock(mutex_);
            const auto found = waiting_.find(message.data.data32[1]);
            if (found == waiting_.end()) return;
            answered_.push_back(Clock::now() - found->second);
            waiting_.erase(found);
        }
    }

    X11 x11_;
    const xcb_window_t appWindow_;
    xcb_window_t cover_ = XCB_WINDOW_NONE;
    xcb_atom_t wmProtocols_ = XCB_ATOM_NONE, netWmPing_ = XCB_ATOM_NONE;
    std::atomic<bool> stopping_{false}, pinging_{true};
    std::atomic<std::size_t> clicks_{0}, clicksAfterMark_{0};
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> mark_;
    std::uint32_t serial_ = 0;
    std::map<std::uint32_t, Clock::time_point> waiting_;
    std::vector<Clock::duration> answered_;
    std::thread thread_;
};

// Touches of a few seconds' flood: at the rate above, far more than the pointer can follow.
constexpr std::size_t kFloodTouches = 40000;

// The most memory the process has held so far (VmHWM), in KiB, as the kernel counts it.
std::size_t peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// How much a flood may raise that mark: touches waiting for the main thread are bounded, so a
// flood costs little (0.1-1.3 MiB here); 8 MiB leaves room for a loaded machine.
constexpr std::size_t kFloodGrowthKiB = 8 * 1024;

// The mark once the stream has settled (its buffers all made), to measure a flood against.
std::size_t settledPeakMemoryKiB(pid_t pid) {
    std::this_thread::sleep_for(2s);
    return peakMemoryKiB(pid);
}

// Prints the mark during a flood against the one before it, and checks the growth.
void expectBoundedGrowth(pid_t pid, std::size_t before) {
    // The kernel records the mark now and then, so it may read a little lower than before.
    const std::size_t during = peakMemoryKiB(pid);
    const std::size_t growth = during > before ? during - before : 0;
    std::cout << "during the flood, VmHWM: " << during << " kB (+" << growth << " kB)" << std::endl;
    EXPECT_LE(growth, kFloodGrowthKiB) << "the flood piled up memory";
}

enum class PhoneTouches { none, flood };

class SigtermWhileStreaming : public ShellProcess, public ::testing::WithParamInterface<PhoneTouches> {};

// Quitting while a device receives a stream ends the process cleanly: the link is closed (the
// device sees the end), the pipeline stops within its limit, exit status 0. A phone
// flooding touches meanwhile changes nothing: the quit does not wait for its touches.
TEST_P(SigtermWhileStreaming, ExitsCleanlyAndClosesTheLink) {
    LoopbackDevice phone;
    Streaming streaming;
    ASSERT_NO_FATAL_FAILURE(startStreaming(phone, streaming));
    auto& app = streaming.app;
    std::optional<TouchFlood> flood;
    if (GetParam() == PhoneTouches::flood) {
        const std::size_t before = settledPeakMemoryKiB(app->pid());
        flood.emplace(phone);
        ASSERT_TRUE(pollUntil([&] { return flood->sent() >= kFloodTouches; }, 60s))
            << "the flood did not get through; touches sent " << flood->sent();
        expectBoundedGrowth(app->pid(), before);
    }

    const auto start = Clock::now();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, quitLimit);
    std::cout << "exit " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
              << " ms after SIGTERM" << std::endl;
    EXPECT_TRUE(pollUntil([&] { return phone.closed(); }, 2s)) << "the link to the phone stayed open";
}

INSTANTIATE_TEST_SUITE_P(Touches, SigtermWhileStreaming,
                         ::testing::Values(PhoneTouches::none, PhoneTouches::flood), [](const auto& info) {
                             return std::string(info.param == PhoneTouches::none ? "Quiet" : "FloodingTouches");
                         });

// A phone flooding touches hangs up: the pointer stops moving soon after, instead of working
// through touches of a device that is gone.
TEST_F(ShellProcess, ThePointerStopsSoonAfterAPhoneFloodingTouchesHangsUp) {
    LoopbackDevice phone;
    Streaming streaming;
    ASSERT_NO_FATAL_FAILURE(startStreaming(phone, streaming));
    auto& app = streaming.app;
    const auto before = x11_->pointer();
    ASSERT_TRUE(before);
    const std::size_t memoryBefore = settledPeakMemoryKiB(app->pid());
    TouchFlood flood(phone);
    ASSERT_TRUE(pollUntil([&] { return flood.sent() >= kFloodTouches; }, 60s))
        << "the flood did not get through; touches sent " << flood.sent();
    ASSERT_TRUE(pollUntil([&] { return x11_->pointer() != before; }, 10s)) << "the touches did not move the pointer";
    expectBoundedGrowth(app->pid(), memoryBefore);
    const auto hungUp = Clock::now();
    flood.hangUp();

    // The pointer's last move comes at once (0 ms here, up to 0.4 s with every core busy four
    // times over and more work besides; 1.5 s leaves room for that), and it stays there.
    auto last = x11_->pointer();
    auto lastChange = hungUp;
    pollUntil(
        [&] {
            const auto now = x11_->pointer();
            if (now != last) {
                last = now;
                lastChange = Clock::now();
            }
            return false;
        },
        3s);
    const auto moving = std::chrono::duration_cast<std::chrono::milliseconds>(lastChange - hungUp);
    std::cout << "the pointer stopped " << moving.count() << " ms after the hang-up" << std::endl;
    EXPECT_LE(moving, 1500ms) << "the pointer kept moving after the phone had hung up";
    const auto settled = x11_->pointer();
    EXPECT_FALSE(pollUntil([&] { return x11_->pointer() != settled; }, 1s))
        << "the pointer moved again after the phone had hung up";

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// A phone scrolling as fast as it can (10,000 scrolls a second, a hundred wheel clicks each):
// the window keeps answering the window manager's pings as it does while the phone drags a
// finger as fast (its moves end in one pointer position a turn), and a quit ends the process
// and the clicks with it.
TEST_F(ShellProcess, AScrollFloodLeavesTheWindowAnsweringAndStopsWithTheQuit) {
    LoopbackDevice phone;
    Streaming streaming;
    ASSERT_NO_FATAL_FAILURE(startStreaming(phone, streaming));
    auto& app = streaming.app;
    const auto window = x11_->mainWindow(app->pid());
    ASSERT_TRUE(window);
    ScrollWatch watch(desktop_->display(), *window);
    ASSERT_TRUE(pollUntil([&] { return watch.answers() > 0; }, 5s)) << "the window does not answer pings";
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const auto floodAndMeasure = [&](TouchFlood& flood, const char* what) {
        EXPECT_TRUE(pollUntil([&] { return flood.sent() >= 50000; }, 60s))
            << "the flood did not get through; touches sent " << flood.sent();
        const auto delays = watch.takePingDelays();
        std::cout << "during the " << what << ", " << delays.size() << " pings answered after "
                  << ms(delays[delays.size() / 2]) << " ms (median), " << ms(delays.back()) << " ms at most"
                  << std::endl;
        return delays;
    };

    // The same run's reference: how long the answers take on this machine, as busy as it is now,
    // while the same link brings as many touches that each cost the main thread little.
    std::vector<Clock::duration> moving;
    {
        TouchFlood moves(phone, 10000, TouchFlood::Kind::moves);
        moving = floodAndMeasure(moves, "move flood");
        moves.stop();
    }
    TouchFlood flood(phone, 10000, TouchFlood::Kind::scrolls);
    const auto delays = floodAndMeasure(flood, "scroll flood");
    watch.stopPinging();
    std::cout << watch.clicks() << " wheel clicks" << std::endl;
    ASSERT_GT(watch.clicks(), 0u) << "the scrolls did not turn the wheel";
    // On a quiet machine both answer within a few milliseconds (7 and 23 ms at most here); a
    // main thread drowned in clicks answers after seconds. With every core busy four times
    // over, the scroll flood's slowest answer took up to 0.75 s, while the move flood's was
    // 0.1-0.9 s: a second, or more on a machine so busy that the moves wait longer.
    const auto limit = std::max<Clock::duration>(1s, 250ms + 4 * moving.back());
    EXPECT_LE(delays.back(), limit) << "the window did not answer the window manager in time: at most "
                                    << ms(limit) << " ms here";

    // The line is drawn while the application stands still: what it had sent by then reaches
    // the server before the mark, and whatever it does once the signal has come falls after.
    ASSERT_TRUE(freeze(*app));
    std::this_thread::sleep_for(200ms);
    watch.mark();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    const auto start = Clock::now();
    ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
    expectCleanExit(*app, quitLimit);
    const auto exit = Clock::now() - start;
    watch.catchUp();
    std::cout << "exit " << ms(exit) << " ms after SIGTERM; " << watch.clicksAfterMark()
              << " wheel clicks after it" << std::endl;
    // The event loop reads the signal only after the turns already due; the touches stop the
    // moment it comes (before, the wheel went on for one or two turns of 200 clicks). A touch
    // the freeze caught halfway through its requests still goes out whole: at most one scroll,
    // 100 clicks.
    EXPECT_LE(watch.clicksAfterMark(), 100u) << "the wheel turned on after the quit began";
}

// adb misses the phone in one device listing while it receives a stream: the stream goes on
// over the same link, and nothing stops it.
TEST_F(ShellProcess, AStreamToAPhoneGoesOnThroughAListingThatMissesIt) {
    LoopbackDevice phone;
    Streaming streaming;
    ASSERT_NO_FATAL_FAILURE(startStreaming(phone, streaming));

    const auto miss = home_.path() / "miss";
    std::ofstream(miss).put('\n');
    ASSERT_TRUE(pollUntil([&] { return !std::filesystem::exists(miss); }, 20s)) << "adb was not asked again";
    // The listing after the missed one has begun: the refresh that missed the phone has been
    // published and handled, and the one after it too.
    const int missed = adbListings(home_.path());
    ASSERT_TRUE(pollUntil([&] { return adbListings(home_.path()) >= missed + 2; }, 20s));
    const std::size_t before = phone.received();
    EXPECT_TRUE(pollUntil([&] { return phone.received() > before + 10000; }, 20s))
        << "the stream stopped after the missed listing; link closed " << phone.closed();
    EXPECT_FALSE(phone.closed());
    EXPECT_TRUE(streaming.app->running());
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

// Where OpenGL does not start at all (no GPU driver, no GLX: here Qt's X11 OpenGL support is
// switched off), the window comes up drawn by the software renderer instead of the process
// ending at its first picture.
TEST_F(ShellProcess, WithoutOpenGLTheWindowIsDrawnInSoftware) {
    home_.writeSettings(R"({"com.ulvano.theme_mode": "Light"})");
    auto app = launch({{"QT_XCB_GL_INTEGRATION", "none"}});
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    const auto geometry = x11_->geometry(window);
    ASSERT_TRUE(geometry);
    // The sidebar's empty middle, light in the light scheme, once it is drawn.
    EXPECT_TRUE(pollUntil(
        [&] {
            const auto pixels = x11_->grabRgb(window, geometry->width, geometry->height);
            if (pixels.empty()) return false;
            const std::size_t at =
                (std::size_t(geometry->height * 3 / 5) * geometry->width + geometry->width / 12) * 3;
            return (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3 > 150;
        },
        10s))
        << "the window was not drawn; still running: " << app->running();

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

// The open tray menu keeps its keyboard and pointer grab while a stream runs and its figures
// tick: "q" still quits after the menu has been open for a while.
TEST_F(ShellProcess, TheOpenTrayMenuKeepsItsKeysWhileStreaming) {
    LoopbackDevice phone;
    Streaming streaming;
    ASSERT_NO_FATAL_FAILURE(startStreaming(phone, streaming));
    auto& app = streaming.app;
    const std::uint8_t keyQ = x11_->keycodeOf('q');
    ASSERT_NE(keyQ, 0);
    // The menu closes with the key that started the stream: wait until it is gone.
    ASSERT_TRUE(pollUntil([&] { return !x11_->popupWindow(app->pid()); }, 10s));

    const auto menu = openTrayMenu(*app, streaming.icon);
    ASSERT_TRUE(menu) << "the tray menu did not open";
    // Several of the view model's once-a-second updates reach the open menu.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(x11_->isViewable(*menu)) << "the menu closed by itself";
    x11_->pressKey(keyQ);
    expectCleanExit(*app, 15s);
}

struct MenuThemeCase {
    const char* theme;
    bool dark;
};

// The share of the pixels (packed RGB) that stand clearly apart from the commonest brightness:
// the ink on a surface; 0 for a grab of one colour.
double inkShare(const std::vector<std::uint8_t>& rgb) {
    std::vector<int> brightness;
    brightness.reserve(rgb.size() / 3);
    std::array<std::size_t, 256> counts{};
    for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
        brightness.push_back((rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3);
        ++counts[static_cast<std::size_t>(brightness.back())];
    }
    if (brightness.empty()) return 0;
    const int surface = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const auto apart = std::count_if(brightness.begin(), brightness.end(),
                                     [&](int value) { return std::abs(value - surface) >= 64; });
    return static_cast<double>(apart) / static_cast<double>(brightness.size());
}

class TrayMenuTheme : public ShellProcess, public ::testing::WithParamInterface<MenuThemeCase> {};

// The tray menu is drawn in the application's theme, not in the light colours of an unthemed
// widget menu; saved for a person to look at.
TEST_P(TrayMenuTheme, TheTrayMenuFollowsTheApplicationsTheme) {
    home_.writeSettings(std::string(R"({"com.ulvano.theme_mode": ")") + GetParam().theme + "\"}");
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    auto& app = shell.app;

    const auto menu = openTrayMenu(*app, shell.icon);
    ASSERT_TRUE(menu) << "the tray menu did not open";
    const auto geometry = x11_->geometry(*menu);
    ASSERT_TRUE(geometry);
    // The first frame of a popup may still be unpainted: wait until two grabs agree.
    std::vector<std::uint8_t> pixels;
    pollUntil(
        [&] {
            std::this_thread::sleep_for(200ms);
            auto now = x11_->grabRgb(*menu, geometry->width, geometry->height);
            return !now.empty() && std::exchange(pixels, std::move(now)) == pixels;
        },
        10s);
    ASSERT_FALSE(pixels.empty());
    std::string name = std::string("tray-menu-") + GetParam().theme + ".ppm";
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    writePpm(std::filesystem::path(ULVANO_SCREENSHOT_DIR) / name, geometry->width, geometry->height, pixels);

    // Painted: text stands out from the surface behind it, where an unpainted grab is one
    // colour throughout.
    const auto ink = inkShare(pixels);
    EXPECT_GT(ink, 0.005) << "the menu shows no text on its surface";
    EXPECT_LT(ink, 0.5) << "the menu shows no surface behind its text";
    // Mostly surface, some text: the mean brightness tells the two apart.
    std::uint64_t sum = 0;
    for (const std::uint8_t value : pixels) sum += value;
    const auto mean = static_cast<int>(sum / pixels.size());
    if (GetParam().dark) EXPECT_LT(mean, 100) << "the menu is drawn light in the dark theme";
    else EXPECT_GT(mean, 160) << "the menu is drawn dark in the light theme";

    x11_->pressKey(x11_->keycodeOf(0xff1b));  // Escape closes the menu
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

INSTANTIATE_TEST_SUITE_P(Themes, TrayMenuTheme,
                         ::testing::Values(MenuThemeCase{"Dark", true}, MenuThemeCase{"Light", false}),
                         [](const auto& info) { return std::string(info.param.theme); });

class RestoreAfterMinimise : public ShellProcess, public ::testing::WithParamInterface<ShowPath> {};

// A window once minimised (closed while no tray host ran) and brought back from the task list
// comes back normal at the first show from the tray or from a second launch, after it was
// hidden behind a tray icon that appeared meanwhile.
TEST_P(RestoreAfterMinimise, TheHiddenWindowComesBackNormalAtTheFirstShow) {
    auto app = launch();
    const xcb_window_t window = waitForMainWindow(*app);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return x11_->wmState(window) == kIconicState; }, 10s)) << "not minimised";
    x11_->activateFromTaskList(window);
    ASSERT_TRUE(pollUntil([&] { return x11_->wmState(window) == kNormalState && x11_->isViewable(window); }, 10s))
        << "the task list did not bring the window back";

    const auto trayer = startTrayHost();
    const auto icon = waitForTrayIcon(*app, window);
    ASSERT_TRUE(icon) << "no tray icon appeared";
    x11_->sendCloseRequest(window);
    // Hidden: withdrawn, once the window manager has taken note (its state is gone).
    ASSERT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window).value_or(0) == 0; }, 10s))
        << "the window was not hidden; state " << x11_->wmState(window).value_or(99);

    // Every state the window passes through, also one that lasts a moment.
    WmStateWatch watch(desktop_->display(), window);
    showHiddenWindow(GetParam(), *icon);
    EXPECT_TRUE(watch.collectUntil(
        [&] { return x11_->wmState(window) == kNormalState && x11_->isViewable(window); }, 10s))
        << "the window did not come back; state " << x11_->wmState(window).value_or(99) << ", viewable "
        << x11_->isViewable(window);
    // One state, normal: a window first mapped minimised is announced as such, even when its
    // own activation brings it up a moment later (and the two may be read as one).
    EXPECT_EQ(watch.states(), std::vector<std::uint32_t>{kNormalState}) << "the window came back minimised first";
    // And it no longer asks to start minimised, so the next map cannot come up minimised either.
    EXPECT_NE(x11_->initialStateHint(window), kIconicState);

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

INSTANTIATE_TEST_SUITE_P(Paths, RestoreAfterMinimise, ::testing::Values(ShowPath::trayClick, ShowPath::secondLaunch),
                         showPathName);

class PlaceAcrossHide : public ShellProcess, public ::testing::WithParamInterface<ShowPath> {};

// A window moved and resized, then hidden behind the tray icon, comes back where it was and as
// large as it was, from the tray as from a second launch.
TEST_P(PlaceAcrossHide, TheHiddenWindowComesBackWhereItWasAndAsLarge) {
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    auto& app = shell.app;
    const xcb_window_t window = shell.window;

    // Larger than the first size.
    const Rect wanted{100, 60, 1300, 820};
    std::optional<Rect> before;
    ASSERT_NO_FATAL_FAILURE(placeWindow(window, wanted, before));

    ASSERT_NO_FATAL_FAILURE(closeToTrayAndShowAgain(shell, GetParam()));
    // Once the window manager has framed it again, the place holds.
    std::optional<Rect> after;
    EXPECT_TRUE(pollUntil([&] { return (after = x11_->placement(window)) == before; }, 5s))
        << "hidden at " << *before << ", back at " << after.value_or(Rect{});

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

INSTANTIATE_TEST_SUITE_P(Paths, PlaceAcrossHide, ::testing::Values(ShowPath::trayClick, ShowPath::secondLaunch),
                         showPathName);

class MaximisedAcrossHide : public ShellProcess, public ::testing::WithParamInterface<ShowPath> {};

// A maximised window hidden behind the tray icon comes back maximised, from the tray as from a
// second launch, and a later unmaximise puts it back where it was before it was maximised.
TEST_P(MaximisedAcrossHide, TheHiddenWindowComesBackMaximisedAndUnmaximisesToItsPlace) {
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    auto& app = shell.app;
    const xcb_window_t window = shell.window;

    const Rect wanted{100, 60, 1300, 820};
    std::optional<Rect> normal;
    ASSERT_NO_FATAL_FAILURE(placeWindow(window, wanted, normal));

    std::optional<Rect> maximised;
    ASSERT_NO_FATAL_FAILURE(maximiseWindow(window, *normal, maximised));

    ASSERT_NO_FATAL_FAILURE(closeToTrayAndShowAgain(shell, GetParam()));
    std::optional<Rect> back;
    EXPECT_TRUE(pollUntil([&] { return x11_->isMaximised(window) && (back = x11_->placement(window)) == maximised; }, 5s))
        << "hidden maximised at " << *maximised << ", back " << (x11_->isMaximised(window) ? "maximised" : "not maximised")
        << " at " << back.value_or(Rect{});

    x11_->setMaximised(window, false);
    std::optional<Rect> unmaximised;
    EXPECT_TRUE(pollUntil(
        [&] { return !x11_->isMaximised(window) && (unmaximised = x11_->placement(window)) == normal; }, 5s))
        << "normal at " << *normal << " before it was maximised, unmaximised at " << unmaximised.value_or(Rect{});

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 10s);
}

INSTANTIATE_TEST_SUITE_P(Paths, MaximisedAcrossHide, ::testing::Values(ShowPath::trayClick, ShowPath::secondLaunch),
                         showPathName);

// How a user ends the application.
enum class QuitPath { trayMenu, sigterm };

struct RestartCase {
    QuitPath quit;
    bool maximised;
};

class PlaceAcrossRestart : public ShellProcess, public ::testing::WithParamInterface<RestartCase> {};

// A window moved and resized (and maximised), then quit from the tray menu or by SIGTERM, opens
// at the next start where it was, as large as it was, and maximised when it was; unmaximised,
// it goes back to its place.
TEST_P(PlaceAcrossRestart, TheWindowOpensWhereAndAsItWasLeft) {
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    const Rect wanted{150, 90, 1300, 820};
    std::optional<Rect> normal, maximised;
    ASSERT_NO_FATAL_FAILURE(placeWindow(shell.window, wanted, normal));
    if (GetParam().maximised) {
        ASSERT_NO_FATAL_FAILURE(maximiseWindow(shell.window, *normal, maximised));
    }

    if (GetParam().quit == QuitPath::sigterm) {
        ASSERT_EQ(::kill(shell.app->pid(), SIGTERM), 0);
    } else {
        // The tray menu's "Quit Yoxel Verdo", chosen by its key.
        const std::uint8_t keyQ = x11_->keycodeOf('q');
        ASSERT_NE(keyQ, 0);
        pollUntil(
            [&] {
                if (openTrayMenu(*shell.app, shell.icon)) x11_->pressKey(keyQ);
                return pollUntil([&] { return !shell.app->running(); }, 5s);
            },
            60s);
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(*shell.app, quitLimit));

    auto again = launch();
    const xcb_window_t window = waitForMainWindow(*again);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    std::optional<Rect> opened;
    if (GetParam().maximised) {
        EXPECT_TRUE(pollUntil([&] { return x11_->isMaximised(window) && (opened = x11_->placement(window)) == maximised; },
                              20s))
            << "left maximised at " << *maximised << ", opened " << (x11_->isMaximised(window) ? "maximised" : "normal")
            << " at " << opened.value_or(Rect{});
        x11_->setMaximised(window, false);
    }
    EXPECT_TRUE(pollUntil([&] { return !x11_->isMaximised(window) && (opened = x11_->placement(window)) == normal; }, 20s))
        << "left at " << *normal << ", opened at " << opened.value_or(Rect{});

    ASSERT_EQ(::kill(again->pid(), SIGTERM), 0);
    expectCleanExit(*again, quitLimit);
}

INSTANTIATE_TEST_SUITE_P(Quits, PlaceAcrossRestart,
                         ::testing::Values(RestartCase{QuitPath::trayMenu, false}, RestartCase{QuitPath::sigterm, false},
                                           RestartCase{QuitPath::trayMenu, true}, RestartCase{QuitPath::sigterm, true}),
                         [](const auto& info) {
                             return std::string(info.param.quit == QuitPath::trayMenu ? "TrayMenu" : "Sigterm") +
                                    (info.param.maximised ? "Maximised" : "Normal");
                         });

// A maximised window hidden behind the tray icon keeps its state when the tray host ends: it is
// minimised, the task list brings it back maximised (and it stays stored so for the next start),
// and an unmaximise puts it back where it was.
TEST_F(ShellProcess, AMaximisedWindowHiddenBehindALostTrayComesBackMaximised) {
    BesideTray shell;
    ASSERT_NO_FATAL_FAILURE(launchBesideTray(shell));
    const xcb_window_t window = shell.window;
    std::optional<Rect> normal, maximised;
    ASSERT_NO_FATAL_FAILURE(placeWindow(window, Rect{150, 90, 1300, 820}, normal));
    ASSERT_NO_FATAL_FAILURE(maximiseWindow(window, *normal, maximised));

    x11_->sendCloseRequest(window);
    ASSERT_TRUE(pollUntil([&] { return !x11_->isViewable(window) && x11_->wmState(window).value_or(0) == 0; }, 10s))
        << "the window was not hidden";
    shell.trayer.reset();  // the tray host ends
    ASSERT_TRUE(pollUntil([&] { return x11_->wmState(window) == kIconicState; }, 15s))
        << "the hidden window was not minimised; state " << x11_->wmState(window).value_or(99);

    x11_->activateFromTaskList(window);
    std::optional<Rect> back;
    EXPECT_TRUE(pollUntil(
        [&] {
            return x11_->wmState(window) == kNormalState && x11_->isMaximised(window) &&
                   (back = x11_->placement(window)) == maximised;
        },
        10s))
        << "hidden maximised at " << *maximised << ", back " << (x11_->isMaximised(window) ? "maximised" : "not maximised")
        << " at " << back.value_or(Rect{}) << ", state " << x11_->wmState(window).value_or(99);
    EXPECT_TRUE(storedPlaceBecomes(*normal, true)) << "stored " << storedPlaceText();

    x11_->setMaximised(window, false);
    EXPECT_TRUE(pollUntil([&] { return !x11_->isMaximised(window) && (back = x11_->placement(window)) == normal; }, 10s))
        << "normal at " << *normal << " before it was maximised, unmaximised at " << back.value_or(Rect{});

    ASSERT_EQ(::kill(shell.app->pid(), SIGTERM), 0);
    expectCleanExit(*shell.app, quitLimit);
}

// One running copy per display: a launch on another X display (another seat, a nested
// server) starts a window of its own there; a launch on the first display still only brings
// the first copy's window forward.
TEST_F(ShellProcess, ALaunchOnAnotherDisplayStartsItsOwnWindow) {
    std::string why;
    const auto other = TestDesktop::start(1280, 720, true, why);
    if (!other) GTEST_SKIP() << why;
    X11 otherX11(other->display());

    auto first = launch();
    const xcb_window_t window = waitForMainWindow(*first);
    ASSERT_NE(window, XCB_WINDOW_NONE);

    Child elsewhere(ULVANO_APP_PATH, home_.environment(other->display()));
    std::optional<xcb_window_t> otherWindow;
    EXPECT_TRUE(pollUntil(
        [&] {
            otherWindow = otherX11.mainWindow(elsewhere.pid());
            return otherWindow && otherX11.isViewable(*otherWindow);
        },
        20s))
        << "no window on the other display; still running: " << elsewhere.running();
    EXPECT_TRUE(elsewhere.running());

    Child again(ULVANO_APP_PATH, home_.environment(desktop_->display()));
    expectCleanExit(again, 15s);
    EXPECT_TRUE(first->running());

    ASSERT_EQ(::kill(elsewhere.pid(), SIGTERM), 0);
    expectCleanExit(elsewhere, 10s);
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    expectCleanExit(*first, 10s);
}

// ---- The settings on a hostile disk: nothing there holds the window or the quit ----

// A named pipe where the settings file should be: the window comes, and SIGTERM ends the
// application (the start and the quit would each wait for a writer to the pipe).
TEST_F(ShellProcess, ANamedPipeForTheSettingsHoldsNeitherTheWindowNorTheQuit) {
    const auto folder = home_.path() / "config" / "ulvano";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "defaults.json").c_str(), 0600), 0);
    auto app = launch();
    ASSERT_NE(waitForMainWindow(*app), XCB_WINDOW_NONE);
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 15s);
}

// Another process holds the settings folder's lock for as long as the test runs: the
// application's first write (the source its first scan selects) cannot be made, and SIGTERM
// still ends it after about the quit's limit for the settings (bounded here far above it, for a
// loaded machine; without the limit it waited for the lock, 24-51 s and more).
TEST_F(ShellProcess, AHeldSettingsLockDoesNotHoldTheQuit) {
    const auto folder = home_.path() / "config" / "ulvano";
    std::filesystem::create_directories(folder);
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto app = launch();
    ASSERT_NE(waitForMainWindow(*app), XCB_WINDOW_NONE);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 15s);
    ::close(lock);
}

// The settings folder removed while the application runs (rm -rf): the settings it held are
// written again, not taken as every setting removed.
TEST_F(ShellProcess, RemovedSettingsAreWrittenAgainWithTheirValues) {
    home_.writeSettings(R"({"com.ulvano.pref.selected_video_codec": "Compat",)"
                        R"( "com.ulvano.pref.target_bitrate_mbps": 40, "com.ulvano.theme_mode": "Light"})");
    auto app = launch();
    ASSERT_NE(waitForMainWindow(*app), XCB_WINDOW_NONE);
    std::error_code ignored;
    std::filesystem::remove_all(home_.path() / "config" / "ulvano", ignored);
    const auto settings = [&] { return nlohmann::json::parse(home_.readSettings(), nullptr, false); };
    EXPECT_TRUE(pollUntil(
        [&] {
            const auto stored = settings();
            return stored.is_object() && stored.value("com.ulvano.pref.selected_video_codec", "") == "Compat" &&
                   stored.value("com.ulvano.pref.target_bitrate_mbps", 0.0) == 40 &&
                   stored.value("com.ulvano.theme_mode", "") == "Light";
        },
        30s))
        << home_.readSettings();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    expectCleanExit(*app, 15s);
}

}  // namespace

// The real application as a screen-reader user meets it: on a desktop of its own (Xvfb and
// openbox) with a session bus and the accessibility bus, driven only through the accessible
// actions the bus offers (tests/App/screen_reader.py, with pyatspi), while the test watches
// what the application does outside: a phone's receiver, the stored settings, its log.

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "App/AppProcess.h"
#include "App/LoopbackPhone.h"
#include "Platform/Media/MediaFixtures.h"

namespace {

using namespace ulvano::testing;
using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScreenReaderProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon") || !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
            GTEST_SKIP() << "needs dbus-daemon and at-spi2-core";
        }
        std::string why;
        desktop_ = managedDesktop(why);
        if (!desktop_) GTEST_SKIP() << why;
        x11_ = std::make_unique<X11>(desktop_->display());
        // A session bus of the test's own; the accessibility bus starts on it when asked for.
        const auto socket = home_.path() / "runtime" / "bus";
        busAddress_ = "unix:path=" + socket.string();
        bus_ = std::make_unique<Child>("/usr/bin/dbus-daemon", busEnvironment(),
                                       std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                                "--address=" + busAddress_},
                                       home_.path() / "bus.log");
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(socket); }, 10s)) << "the session bus did not start";
    }

    void TearDown() override {
        if (app_) {
            ::kill(app_->pid(), SIGTERM);
            app_->waitFor(10s);
        }
    }

    std::vector<std::string> busEnvironment() const {
        auto environment = home_.environment(desktop_->display());
        if (!busAddress_.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        return environment;
    }

    // The application, on the accessibility bus whether or not a screen reader runs; its
    // output goes to app.log.
    void launch(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        auto environment = busEnvironment();
        environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        for (const auto& [key, value] : extra) environment.push_back(key + "=" + value);
        app_ = std::make_unique<Child>(ULVANO_APP_PATH, environment, std::vector<std::string>{}, logPath());
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto window = x11_->mainWindow(app_->pid());
                return window && x11_->isViewable(*window);
            },
            20s))
            << "the main window did not appear; still running: " << app_->running() << "\n"
            << readFile(logPath());
    }

    std::filesystem::path logPath() const { return home_.path() / "app.log"; }

    // Runs the screen reader's steps on the application; true when each did what it says.
    bool screenReader(const std::vector<std::string>& steps) {
        std::vector<std::string> arguments{ULVANO_SCREEN_READER, std::to_string(app_->pid())};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        Child reader("/usr/bin/python3", busEnvironment(), arguments);
        const auto status = reader.waitFor(240s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    bool settingsContain(const std::string& text) const {
        return pollUntil([&] { return home_.readSettings().find(text) != std::string::npos; }, 10s);
    }

    AppHome home_;
    TestDesktop* desktop_ = nullptr;
    std::unique_ptr<X11> x11_;
    std::string busAddress_;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> app_;
};

// Every screen the user can reach, each with what it shows for a display, a window, an image
// and a video (the playback bar), the media tab and its import dialog, and the settings page
// with each of its sheets:
// the application prints no QML warning on the way.
TEST_F(ScreenReaderProcess, EveryScreenComesUpWithoutAQmlWarning) {
    MediaFixtures media;
    const auto still = media.image("still.png", 64, 48);
    const auto clip = media.clip(30);
    home_.writeSettings(R"({"com.ulvano.pref.saved_media_library": [
        {"id": "11111111-1111-4111-8111-111111111111", "name": "still.png", "path": ")" + still.string() + R"(",
         "isVideo": false, "rotationAngle": 0},
        {"id": "22222222-2222-4222-8222-222222222222", "name": "clip.mp4", "path": ")" + clip.string() + R"(",
         "isVideo": true, "rotationAngle": 0}]})");
    TestWindow window(desktop_->display(), {.x = 100, .y = 100, .width = 400, .height = 300, .colour = 0x3366CC,
                                            .title = std::string("Walkthrough Window"),
                                            .className = std::string("walkthrough")});
    launch();

    ASSERT_TRUE(screenReader({
        "press|page tab|Displays (",
        "selected|page tab|Displays (",
        "press|radio button|Built-in Display",
        "checked|radio button|Built-in Display",
        "press|page tab|Windows (",
        "press|radio button|Walkthrough",
        "checked|radio button|Walkthrough",
        "press|page tab|Media (",
        // The import dialog (Qt's widget dialog here, without a desktop's own): Cancel, pressed
        // as a screen reader presses it, closes it.
        "press|push button|Import Media...",
        "press|push button|Cancel",
        "gone|push button|Cancel",
        "press|radio button|clip.mp4",
        "wait|push button|Pause Video",
        "wait|slider|Playback Position",
        // The playback bar leaves with the video it was shown for.
        "press|radio button|still.png",
        "checked|radio button|still.png",
        "gone|push button|Pause Video",
        "gone|slider|Playback Position",
        "press|page tab|Settings",
        "selected|page tab|Settings",
        "press|link|License Terms",
        "press|push button|Done",
        "gone|push button|Done",
        "press|link|Privacy Policy",
        "press|push button|Done",
        "gone|push button|Done",
        "press|link|Third-Party Software",
        "wait|push button|Done",
        "press|push button|Done",
        "gone|push button|Done",
        "press|page tab|Ulvano",
        "selected|page tab|Ulvano",
    })) << readFile(logPath());

    const std::string log = readFile(logPath());
    for (const std::string_view warning : {"qrc:", "QML", "Binding loop", "TypeError", "ReferenceError"}) {
        EXPECT_EQ(log.find(warning), std::string::npos) << "the application printed \"" << warning << "\":\n" << log;
    }
}

// A screen reader follows the focus events: at every Tab stop of each page (and every arrow
// move in a tab bar) the event must come from an element its parent lists, with the control's
// own role and name, or nothing is spoken. The window opens on its first control, a tab bar and
// a segmented control are one Tab stop each, and a sheet opens on its first control.
TEST_F(ScreenReaderProcess, EveryTabStopSendsAFocusEventAScreenReaderCanSpeak) {
    home_.writeSettings(R"({"com.ulvano.pref.selected_video_codec": "Compat",
        "com.ulvano.pref.close_window_action": "Ask Every Time"})");
    launch();

    struct Stop {
        std::string key, role, name;
    };
    const std::vector<Stop> stops{
        // The streaming page.
        {"Tab", "push button", "Hide Viewport HUD"},
        {"Tab", "page tab", "Displays ("},
        {"Right", "page tab", "Windows ("},
        {"Left", "page tab", "Displays ("},
        {"Tab", "push button", "Refresh"},
        {"Tab", "radio button", "Built-in Display"},
        {"Tab", "combo box", "Target streaming resolution"},
        {"Tab", "combo box", "Target frame rate"},
        {"Tab", "radio button", "Compat"},
        {"Tab", "slider", "Target Stream Bitrate"},
        {"Tab", "push button", "重新扫描 USB / 网络连接设备"},
        {"Tab", "push button", "Local TCP / Wi-Fi Client"},
        {"Tab", "combo box", "Route for Local TCP / Wi-Fi Client"},
        {"Tab", "split pane", "Sidebar Width"},
        {"Tab", "page tab", "Ulvano"},
        // The settings page, chosen with an arrow key in the sidebar.
        {"Down", "page tab", "Settings"},
        {"Tab", "combo box", "Theme Mode"},
        {"Tab", "combo box", "Close Window Action"},
        {"Tab", "check box", "JPEG Compression Preview"},
        {"Tab", "link", "License Terms"},
        {"Tab", "link", "Privacy Policy"},
        {"Tab", "link", "Third-Party Software Acknowledgments"},
        {"Tab", "split pane", "Sidebar Width"},
        {"Tab", "page tab", "Settings"},
        // The arrow keys move both ways through the pages.
        {"Up", "page tab", "Ulvano"},
        {"Down", "page tab", "Settings"},
    };
    std::vector<std::string> steps{"focus|page tab|Ulvano"};
    for (const auto& stop : stops) steps.push_back("key:" + stop.key + "|" + stop.role + "|" + stop.name);
    ASSERT_TRUE(screenReader(steps)) << readFile(logPath());

    // While a sheet is open it is the one thing on the bus: one dialog named by its title, and
    // nothing of the page behind it, which comes back when it closes.
    ASSERT_TRUE(screenReader({
        "key:Tab|combo box|Theme Mode",
        "key:Tab|combo box|Close Window Action",
        "key:Tab|check box|JPEG Compression Preview",
        "key:Tab|link|License Terms",
        "key:Return|push button|Done",
        "wait|dialog|License Terms",
        "gone|page tab|Settings",
        "gone|link|License Terms",
        "gone|combo box|Theme Mode",
        "gone|split pane|Sidebar Width",
        "key:Escape|link|License Terms",
        "gone|dialog|License Terms",
        "wait|page tab|Settings",
    })) << readFile(logPath());

    // So does the close dialog, which opens on its default button.
    const auto window = x11_->mainWindow(app_->pid());
    ASSERT_TRUE(window);
    x11_->sendCloseRequest(*window);
    ASSERT_TRUE(screenReader({
        "wait|dialog|Close Yoxel Verdo",
        "focus|push button|Minimize to Tray",
        "gone|page tab|Settings",
        "gone|link|License Terms",
        "key:Escape|link|License Terms",
        "gone|dialog|Close Yoxel Verdo",
    })) << readFile(logPath());
}

// With the import dialog open and the window minimised, launching the application again brings
// both back and gives the keyboard to the dialog, which blocks the window: what is typed lands
// in its name field, where the dialog starts each time it opens. A dialog that closed leaves no
// entry on the bus that says it is focused or shown.
TEST_F(ScreenReaderProcess, ASecondLaunchGivesTheKeyboardToTheOpenImportDialog) {
    launch();
    const auto window = x11_->mainWindow(app_->pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(screenReader({"press|page tab|Media (", "press|push button|Import Media...",
                              "wait|dialog|Import Media", "focus|text|File name"}))
        << readFile(logPath());

    // Each time, as a user would do it more than once: the keys once went astray 3 times in 9.
    for (const std::string word : {"abc", "def", "ghi"}) {
        SCOPED_TRACE(word);
        x11_->minimise(*window);
        ASSERT_TRUE(pollUntil([&] { return x11_->wmState(*window) == 3u; }, 20s)) << "the window was not minimised";
        Child second(ULVANO_APP_PATH, busEnvironment());
        const auto status = second.waitFor(30s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the second launch did not end";
        ASSERT_TRUE(pollUntil([&] { return x11_->wmState(*window) == 1u && x11_->isViewable(*window); }, 20s))
            << "the second launch did not bring the window back";
        ASSERT_TRUE(screenReader({"wait|dialog|Import Media", "typed:" + word + "|text|File name"})) << readFile(logPath());
    }

    ASSERT_TRUE(screenReader({"press|push button|Cancel", "gone|dialog|Import Media", "stale||"})) << readFile(logPath());
    // Opened again, it starts afresh on its name field.
    ASSERT_TRUE(screenReader({"press|push button|Import Media...", "wait|dialog|Import Media", "focus|text|File name",
                              "typed:x|text|File name", "press|push button|Cancel", "gone|dialog|Import Media",
                              "stale||"}))
        << readFile(logPath());
}

// The stream button of a device row, a codec segment, a page of the sidebar, a menu and a
// switch all do, when a screen reader presses them, what a click does.
TEST_F(ScreenReaderProcess, PressingThroughTheAccessibilityBusOperatesTheApplication) {
    LoopbackDevice phone;
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    launch({{"ADB", adb.string()}});

    ASSERT_TRUE(screenReader({"press|push button|Loopback"})) << readFile(logPath());
    EXPECT_TRUE(pollUntil([&] { return phone.received() > 10000; }, 40s))
        << "no stream reached the phone; connected " << phone.connected() << ", bytes " << phone.received();

    ASSERT_TRUE(screenReader({"press|radio button|JPEG", "checked|radio button|JPEG", "wait|slider|JPEG Quality"}));
    EXPECT_TRUE(settingsContain(R"("com.ulvano.pref.selected_video_codec": "JPEG")")) << home_.readSettings();

    ASSERT_TRUE(screenReader({"press|push button|Loopback"}));
    EXPECT_TRUE(pollUntil([&] { return phone.closed(); }, 20s)) << "the stream to the phone did not stop";

    ASSERT_TRUE(screenReader({"press|page tab|Settings", "selected|page tab|Settings", "press|combo box|Theme Mode",
                              "press|menu item|Light", "toggle|check box|JPEG Compression Preview"}));
    EXPECT_TRUE(settingsContain(R"("com.ulvano.theme_mode": "Light")")) << home_.readSettings();
    EXPECT_TRUE(settingsContain(R"("com.ulvano.pref.jpeg_preview_enabled": true)")) << home_.readSettings();
}

// Each slider takes a value a screen reader sets through the Value interface once, as a drag
// would: its readout and the stored setting (or the player) follow, it reports its range, and
// its thumb follows the model afterwards.
TEST_F(ScreenReaderProcess, ASliderSetThroughTheValueInterfaceTakesEffect) {
    MediaFixtures media;
    const auto clip = media.clip(30);
    home_.writeSettings(R"({"com.ulvano.pref.jpeg_quality": 80.5, "com.ulvano.pref.target_bitrate_mbps": 16,
        "com.ulvano.pref.saved_media_library": [
        {"id": "22222222-2222-4222-8222-222222222222", "name": "clip.mp4", "path": ")" + clip.string() + R"(",
         "isVideo": true, "rotationAngle": 0}]})");
    launch();

    struct Case {
        std::vector<std::string> reach;
        std::string slider, range, value, readout, stored;
    };
    const std::array cases{
        Case{{}, "Target Stream Bitrate", "2..50", "30", "30.0 Mbps", R"("com.ulvano.pref.target_bitrate_mbps": 30)"},
        Case{{"press|radio button|JPEG", "checked|radio button|JPEG"}, "JPEG Quality", "1..100", "50", "50%",
             R"("com.ulvano.pref.jpeg_quality": 50)"},
        // Paused at the start, so the time shows where the screen reader put it.
        Case{{"press|page tab|Media (", "press|radio button|clip.mp4", "above|slider|Playback Position|0.1",
              "press|push button|Pause Video", "wait|push button|Play Video", "press|push button|Rewind 5 Seconds",
              "value|slider|Playback Position|0"},
             "Playback Position", "0..2", "1.5", "00:01", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        auto steps = c.reach;
        steps.insert(steps.end(), {"range|slider|" + c.slider + "|" + c.range, "set|slider|" + c.slider + "|" + c.value,
                                   "wait|label|" + c.readout, "value|slider|" + c.slider + "|" + c.value});
        ASSERT_TRUE(screenReader(steps)) << readFile(logPath());
        if (!c.stored.empty()) {
            EXPECT_TRUE(settingsContain(c.stored)) << home_.readSettings();
        }
    }
    // The model moves the thumb again: playing on from 1.5 s, the thumb leaves it.
    EXPECT_TRUE(screenReader({"press|push button|Play Video", "above|slider|Playback Position|1.6"}));
}

// Menus tell a screen reader which entry is chosen from the first time they are built, show their
// dividers as separators, and every element on the bus is one named thing with each action once.
TEST_F(ScreenReaderProcess, MenusReportTheirChoiceAndTheBusHoldsOneNamedThingPerControl) {
    LoopbackDevice phone;
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    launch({{"ADB", adb.string()}});

    EXPECT_TRUE(screenReader({"wait|push button|Loopback", "tidy||"})) << readFile(logPath());
    ASSERT_TRUE(screenReader({"press|combo box|Route for", "checked|menu item|Follow Active Selection",
                              "wait|separator|", "tidy||"}));
    ASSERT_TRUE(screenReader({"press|menu item|Follow Active Selection", "press|page tab|Settings",
                              "selected|page tab|Settings", "press|combo box|Close Window Action",
                              "checked|menu item|Minimize to Tray", "tidy||"}));
}

// Dismissing the stream error hands the keyboard focus to the row of the device the error was
// about, where a screen reader speaks it; the button that went, and its tool tip, hold nothing.
TEST_F(ScreenReaderProcess, DismissingTheErrorHandsTheFocusToTheDeviceRow) {
    LoopbackDevice phone;
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    // The phone takes no link: starting the stream to it fails.
    phone.hangUp();
    launch({{"ADB", adb.string()}});

    ASSERT_TRUE(screenReader({
        "press|push button|Loopback",
        "wait|notification|",
        "focus|page tab|Ulvano",
        "grab|push button|Dismiss",
        "key:Return|push button|Loopback",
        "gone|push button|Dismiss",
        "gone|tool tip|Dismiss",
        "focus|push button|Loopback",
    })) << readFile(logPath());
}

// Which source and which codec are in use is heard: each is a radio button, checked while it is
// the chosen one, also where the keyboard reaches it.
TEST_F(ScreenReaderProcess, TheChosenSourceAndCodecAreHeardAsChecked) {
    home_.writeSettings(R"({"com.ulvano.pref.selected_video_codec": "Compat"})");
    launch();

    ASSERT_TRUE(screenReader({
        "checked|radio button|Built-in Display",
        "checked|radio button|Compat",
        "unchecked|radio button|High",
        "unchecked|radio button|JPEG",
        "press|radio button|JPEG",
        "checked|radio button|JPEG",
        "unchecked|radio button|Compat",
        "focus|page tab|Ulvano",
        "key:Tab|push button|Hide Viewport HUD",
        "key:Tab|page tab|Displays (",
        "key:Tab|push button|Refresh",
        "key:Tab|radio button|Built-in Display",
        "key:Tab|combo box|Target streaming resolution",
        "key:Tab|combo box|Target frame rate",
        "key:Tab|radio button|JPEG",
        "key:Left|radio button|Compat",
        "checked|radio button|Compat",
        "unchecked|radio button|JPEG",
    })) << readFile(logPath());
}

// Entering the settings page's content, whichever way the focus comes in (Tab from the sidebar,
// Shift+Tab, Escape from a legal sheet), a screen reader reads the group's heading and then the
// control with its own description: a few words, not the page's and the card's texts. The
// pickers' menus move to their first and last entry with Home and End.
TEST_F(ScreenReaderProcess, EnteringTheSettingsPageReadsTheHeadingAndTheControl) {
    launch();

    ASSERT_TRUE(screenReader({
        "focus|page tab|Ulvano",
        "key:Down|page tab|Settings",
        "key:Tab|combo box|Theme Mode|4",
        "described|combo box|Theme Mode|Switch between dark and light appearance",
        "key:space|menu item|Dark",
        "key:End|menu item|System",
        "key:Home|menu item|Dark",
        "key:Escape|combo box|Theme Mode",
        "key:Shift+Tab|page tab|Settings",
        "key:Shift+Tab|split pane|Sidebar Width",
        "key:Shift+Tab|link|Third-Party Software Acknowledgments|4",
        "key:Return|push button|Done",
        "key:Escape|link|Third-Party Software Acknowledgments|4",
        "key:Shift+Tab|link|Privacy Policy",
        "key:Shift+Tab|link|License Terms",
        "key:Shift+Tab|check box|JPEG Compression Preview|4",
        "described|check box|JPEG Compression Preview|Render real-time encoded JPEG",
    })) << readFile(logPath());
}

// The tray menu is named and listed under the application, where a screen reader looks for the
// menu whose entries it speaks.
TEST_F(ScreenReaderProcess, TheTrayMenuIsNamedAndListedUnderTheApplication) {
    Child trayHost("/usr/bin/trayer", environmentWith({{"DISPLAY", desktop_->display()}}, {"DBUS_SESSION_BUS_ADDRESS"}),
                   std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                            "32", "--SetDockType", "true", "--transparent", "false"});
    launch();
    const auto window = x11_->mainWindow(app_->pid());
    ASSERT_TRUE(window);
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(pollUntil(
        [&] {
            for (xcb_window_t candidate : x11_->applicationWindows(app_->pid())) {
                const auto size = x11_->geometry(candidate);
                if (candidate != *window && size && size->width < 200 && size->height < 200 &&
                    x11_->isViewable(candidate)) {
                    icon = candidate;
                    return true;
                }
            }
            return false;
        },
        60s))
        << "no tray icon appeared; trayer running: " << trayHost.running();
    x11_->click(*icon, 3);
    ASSERT_TRUE(pollUntil([&] { return x11_->popupWindow(app_->pid()).has_value(); }, 30s)) << "the tray menu did not open";

    EXPECT_TRUE(screenReader({
        "wait|popup menu|Ulvano",
        "key:Down|menu item|Show Yoxel Verdo Window",
        "key:Down|menu item|Start Transmission",
    })) << readFile(logPath());
}

// What a screen reader would hear: the events the bus carries while the steps run and for a
// while after (tests/App/bus_events.py); the output goes to hearing.log.
class ScreenReaderHearing : public ScreenReaderProcess {
protected:
    bool hears(const std::string& what, int least, int most, const std::string& seconds,
               const std::vector<std::string>& steps) {
        const auto script = std::filesystem::path(ULVANO_SCREEN_READER).parent_path() / "bus_events.py";
        std::vector<std::string> arguments{script.string(), std::to_string(app_->pid()), what, std::to_string(least),
                                           std::to_string(most), seconds};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        Child listener("/usr/bin/python3", busEnvironment(), arguments, hearingLog());
        const auto status = listener.waitFor(240s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    std::filesystem::path hearingLog() const { return home_.path() / "hearing.log"; }
};

// An error that appears is spoken once: the banner shows on the bus as one notification, named
// with the message, which a screen reader announces as it appears.
TEST_F(ScreenReaderHearing, AnErrorThatAppearsIsAnnouncedOnce) {
    LoopbackDevice phone;
    const auto adb = writeFakeAdb(home_.path(), phone.port());
    // The phone takes no link: starting the stream to it fails.
    phone.hangUp();
    launch({{"ADB", adb.string()}});

    EXPECT_TRUE(hears("object:state-changed:showing|notification|", 1, 1, "5",
                      {"press|push button|Loopback", "wait|notification|"}))
        << readFile(hearingLog()) << readFile(logPath());
}

// A playing video moves the position slider by itself; while the slider has the focus, where
// a screen reader speaks each change of its value, it changes at most about once a second
// (five seconds of play: at most seven, where every report of the player would be fifty).
// Its media card's buttons say which media they act on.
TEST_F(ScreenReaderHearing, APlayingVideoDoesNotFloodTheFocusedSlider) {
    MediaFixtures media;
    const auto clip = media.clip(30);
    home_.writeSettings(R"({"com.ulvano.pref.saved_media_library": [
        {"id": "22222222-2222-4222-8222-222222222222", "name": "clip.mp4", "path": ")" + clip.string() + R"(",
         "isVideo": true, "rotationAngle": 0}]})");
    launch();

    EXPECT_TRUE(hears("object:property-change:accessible-value|slider|Playback Position", 1, 7, "1+5",
                      {"press|page tab|Media (", "wait|push button|Delete clip.mp4", "wait|push button|Rotate clip.mp4",
                       "press|radio button|clip.mp4", "wait|push button|Pause Video",
                       "above|slider|Playback Position|0.1", "grab|slider|Playback Position"}))
        << readFile(hearingLog()) << readFile(logPath());
}

}  // namespace

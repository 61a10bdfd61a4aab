// Many Apple devices at once, on the real binary: a usbmuxd that attaches hundreds of devices
// whose identification never answers. The window must keep answering and the memory stay
// small; the figures are printed for the record.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "App/AppProcess.h"
#include "Core/Transport/USBMuxdFakeDaemon.h"
#include "Platform/X11/TestDesktop.h"

namespace {

using namespace ulvano::testing;
using namespace std::chrono_literals;

constexpr long long kDevices = 500;

// Resident memory of a process in KiB, as the kernel counts it (VmRSS).
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Asks the window the window manager's question, "are you there?" (_NET_WM_PING), every
// 100 ms from a connection and a thread of its own, and keeps the longest wait for an answer.
// The application answers on its main thread, so the wait is how long that thread was busy.
class Pinger {
public:
    Pinger(const std::string& display, xcb_window_t window) : x11_(display), window_(window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(x11_.connection())).data->root;
        xcb_change_window_attributes(x11_.connection(), root_, XCB_CW_EVENT_MASK, &mask);
        protocols_ = x11_.atom("WM_PROTOCOLS");
        ping_ = x11_.atom("_NET_WM_PING");
        thread_ = std::thread([this] { run(); });
    }
    ~Pinger() {
        stopping_.store(true);
        thread_.join();
    }
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // The longest wait so far, an unanswered ping counting for the time it has waited; and how
    // many pings were answered.
    Clock::duration longestWait() const {
        std::lock_guard lock(mutex_);
        auto longest = longest_;
        if (outstanding_) longest = std::max(longest, Clock::now() - sentAt_);
        return longest;
    }
    int answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        longest_ = {};
    }

private:
    void run() {
        std::uint32_t next = 1;
        while (!stopping_.load()) {
            bool send = false;
            {
                std::lock_guard lock(mutex_);
                // One question at a time: a busy application answers them all at once later.
                if (!outstanding_ && Clock::now() - sentAt_ >= 100ms) {
                    outstanding_ = next++;
                    sentAt_ = Clock::now();
                    send = true;
                }
            }
            if (send) x11_.ping(window_, outstanding_);
            while (xcb_generic_event_t* raw = xcb_poll_for_event(x11_.connection())) {
                if ((raw->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(raw);
                    std::lock_guard lock(mutex_);
                    if (reply->type == protocols_ && reply->data.data32[0] == ping_ && outstanding_ &&
                        reply->data.data32[1] == outstanding_) {
                        longest_ = std::max(longest_, Clock::now() - sentAt_);
                        outstanding_ = 0;
                        ++answered_;
                    }
                }
                std::free(raw);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    X11 x11_;
    xcb_window_t window_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t ping_ = XCB_ATOM_NONE;
    mutable std::mutex mutex_;
    std::uint32_t outstanding_ = 0;
    Clock::time_point sentAt_{};
    Clock::duration longest_{};
    int answered_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

ByteVector attached(long long number) {
    return usbmuxdMessage(plistDict(stringEntry("MessageType", "Attached") + integerEntry("DeviceID", number)));
}

// The devices the application's device card counts, as a screen reader reads its heading
// ("Device Transmission (N)"); nothing when the card is not on the accessibility bus.
std::optional<long long> cardCount(const Child& app, const std::string& display, const SessionBus& bus,
                                   const AppHome& home) {
    const std::string heading = "Device Transmission (";
    const auto output = home.path() / "screen-reader.log";
    Child reader("/usr/bin/python3",
                 environmentWith({{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}),
                 {ULVANO_SCREEN_READER, std::to_string(app.pid()), "name|heading|" + heading}, output);
    const auto status = reader.waitFor(120s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(heading, 0) == 0) return std::atoll(line.c_str() + heading.size());
    }
    return std::nullopt;
}

// 500 Apple devices attach at once and none of them answers who it is: the application lists
// the first 256 while its window goes on answering (it froze for 6 s when all rows came in one
// go), its memory grows by what the rows themselves take, and a quit still ends it at once.
TEST(AppleDeviceFlood, ManyDevicesThatNeverAnswerNeitherFreezeTheWindowNorFillTheMemory) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display ($DISPLAY)";
    if (!SessionBus::available()) GTEST_SKIP() << "needs dbus-daemon and at-spi2-core";
    std::string why;
    const auto desktop = TestDesktop::start(1920, 1080, true, why);
    ASSERT_TRUE(desktop) << why;

    FakeUSBMuxd daemon;
    // Every lockdown query hangs: the device never says who it is.
    daemon.setConnectHandler([&daemon](const std::shared_ptr<Peer>&, const ConnectRequest&) {
        daemon.holdUntilReleased();
    });
    AppHome home;
    const SessionBus bus(home);
    ASSERT_TRUE(bus.started()) << "the session bus did not start";
    auto environment = home.environment(desktop->display());
    environment.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" + daemon.path());
    environment.push_back("ADB=/nonexistent/adb");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    Child app(ULVANO_APP_PATH, environment);

    X11 x11(desktop->display());
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(pollUntil([&] { return (window = x11.mainWindow(app.pid())) && x11.isViewable(*window); }, 30s))
        << "the main window did not appear";
    const auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener) << "the application did not listen to usbmuxd";
    // Read once before, so that the memory measured from here on holds what the reading costs.
    ASSERT_TRUE(cardCount(app, desktop->display(), bus, home)) << "the device card is not on the accessibility bus";

    Pinger pinger(desktop->display(), *window);
    ASSERT_TRUE(pollUntil([&] { return pinger.answered() >= 5; }, 20s)) << "the window does not answer pings";
    std::this_thread::sleep_for(1s);  // let start-up settle
    const long before = residentKiB(app.pid());
    pinger.reset();

    ByteVector flood;
    for (long long number = 1; number <= kDevices; ++number) {
        const auto message = attached(number);
        flood.insert(flood.end(), message.begin(), message.end());
    }
    const auto sentAt = Clock::now();
    ASSERT_TRUE(listener->send(flood));
    // The first 256 devices are listed (in place of the stand-in row shown while there was no
    // device), the rest ignored.
    std::optional<long long> listed;
    ASSERT_TRUE(pollUntil([&] { return (listed = cardCount(app, desktop->display(), bus, home)) == 256; }, 300s))
        << "the device card counts " << listed.value_or(-1) << " devices, not 256";
    const auto listing = Clock::now() - sentAt;
    // Two of the device list's polls (every 3 s) go by with every row in place: a copy of the
    // list per poll would show in the memory.
    std::this_thread::sleep_for(7s);
    const long after = residentKiB(app.pid());
    const auto longest = pinger.longestWait();
    const auto growthMiB = static_cast<double>(after - before) / 1024.0;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "after " << kDevices << " attaches: 256 rows listed within " << ms(listing)
              << " ms; resident memory " << before / 1024 << " MiB -> " << after / 1024 << " MiB (" << growthMiB
              << " MiB more); longest wait for a ping answer " << ms(longest) << " ms" << std::endl;
    // The rows come a few at a time, so the longest wait is one batch's (0.3 s measured) while
    // the listing takes several seconds; rows that all came in one go froze the window for the
    // whole listing. A busy machine slows both alike, so the bound follows the listing.
    const auto waitLimit = std::max<Clock::duration>(1s, listing / 4);
    EXPECT_LT(longest, waitLimit) << "the window stopped answering (at most " << ms(waitLimit) << " ms here)";
    // The 256 rows take some 0.6 MiB each in the window (150 MiB measured), most of it their
    // route menus; a copy of the device list per attach or per row would go far beyond.
    EXPECT_LT(growthMiB, 224.0) << "the memory grew";

    const auto quitAt = Clock::now();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    // 0.5 s here, a few seconds with every core busy four times over; a hung quit goes on for good.
    const auto status = app.waitFor(20s);
    ASSERT_TRUE(status) << "the application did not end in time";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::cout << "quit took " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quitAt).count()
              << " ms" << std::endl;
}

}  // namespace

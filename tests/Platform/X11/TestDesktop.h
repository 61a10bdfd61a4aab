#pragma once

// A private X server (Xvfb) for one test executable, with openbox as its window manager when
// asked, and helpers to make test windows. Each executable gets its own server, so tests that
// move the pointer or stack windows never meet another executable's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ulvano::testing {

class TestDesktop {
public:
    // The one 1280x720 desktop of this test executable, started on first use; none where no X
    // server may run here ($DISPLAY unset: the suite runs without X) or it cannot start.
    // `exportDisplay` points $DISPLAY at it for code that opens the display on its own.
    static TestDesktop* shared(bool windowManager, bool exportDisplay = false) {
        static std::unique_ptr<TestDesktop> instance = [&] {
            const char* display = std::getenv("DISPLAY");
            if (!display || !*display) return std::unique_ptr<TestDesktop>();
            std::string why;
            auto started = start(1280, 720, windowManager, why);
            if (started && exportDisplay) {
                setenv("DISPLAY", started->display().c_str(), 1);
                unsetenv("WAYLAND_DISPLAY");
                unsetenv("XDG_SESSION_TYPE");
            }
            return started;
        }();
        return instance.get();
    }

    // Starts Xvfb at width x height (and openbox when `windowManager`); none when either cannot
    // start, with the reason in `why`.
    static std::unique_ptr<TestDesktop> start(int width, int height, bool windowManager, std::string& why) {
        auto desktop = std::unique_ptr<TestDesktop>(new TestDesktop());
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return nullptr;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", "9", "-screen", "0", screen, "-nolisten", "tcp",
                                         "-noreset", "+extension", "RANDR"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        desktop->xvfb_ = spawn(args, actions, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (desktop->xvfb_ <= 0) {
            close(fds[0]);
            why = "Xvfb cannot be started";
            return nullptr;
        }
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fds[0], POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            why = "Xvfb did not report its display";
            return nullptr;
        }
        desktop->display_ = ":" + number.substr(0, number.find('\n'));
        if (windowManager && !desktop->startWindowManager(why)) return nullptr;
        if (windowManager && !desktop->warmUp()) {
            why = "openbox does not map windows";
            return nullptr;
        }
        return desktop;
    }

    ~TestDesktop() {
        stop(openbox_);
        stop(xvfb_);
    }

    const std::string& display() const { return display_; }

private:
    // openbox announces itself a moment before it manages new windows: wait until a first
    // window of ours is mapped.
    bool warmUp();

    TestDesktop() = default;

    static pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions, char** env) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) return 0;
        return pid;
    }

    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
    }

    bool startWindowManager(std::string& why) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
        env.push_back("DISPLAY=" + display_);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        openbox_ = spawn({"openbox", "--sm-disable"}, actions, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (openbox_ <= 0) {
            why = "openbox cannot be started";
            return false;
        }
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
        bool ready = false;
        for (int i = 0; atom && i < 200 && !ready; ++i) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready = property && xcb_get_property_value_length(property) == 4;
            std::free(property);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::free(atom);
        xcb_disconnect(c);
        if (!ready) why = "openbox did not come up";
        return ready;
    }

    std::string display_;
    pid_t xvfb_ = 0;
    pid_t openbox_ = 0;
};

// A plain window made by the test on its own connection; destroyed with the object.
class TestWindow {
public:
    struct Options {
        int x = 0, y = 0, width = 200, height = 200;
        std::uint32_t colour = 0xFF0000;  // 0xRRGGBB background
        std::optional<std::string> title{};
        // When set, the title goes only into WM_NAME, as a property of this type ("STRING",
        // "COMPOUND_TEXT", ...), the way clients without _NET_WM_NAME set it.
        std::optional<std::string> legacyTitleType{};
        std::optional<std::string> className{};
        std::optional<std::uint32_t> pid{};
        std::optional<std::string> type{};  // e.g. "_NET_WM_WINDOW_TYPE_DOCK"
        std::uint32_t eventMask = 0;
    };

    TestWindow(const std::string& display, const Options& options) {
        c_ = sharedConnection(display);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {options.colour, options.eventMask};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<std::int16_t>(options.x),
                          static_cast<std::int16_t>(options.y), static_cast<std::uint16_t>(options.width),
                          static_cast<std::uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        if (options.title && options.legacyTitleType) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, atom(*options.legacyTitleType), 8,
                                static_cast<std::uint32_t>(options.title->size()), options.title->data());
        } else if (options.title) {
            setProperty("_NET_WM_NAME", atom("UTF8_STRING"), 8, options.title->data(), options.title->size());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(options.title->size()), options.title->data());
        }
        if (options.className) {
            const std::string value = *options.className + '\0' + *options.className + '\0';
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(value.size()), value.data());
        }
        if (options.pid) setProperty("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &*options.pid, 1);
        if (options.type) {
            const xcb_atom_t type = atom(*options.type);
            setProperty("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, &type, 1);
        }
        // Ask the window manager to keep the position we asked for.
        const std::uint32_t hints[18] = {1u | 4u, 0, 0, 0, 0};  // USPosition | PPosition
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    ~TestWindow() {
        if (id_) xcb_destroy_window(c_, id_);
        xcb_flush(c_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return id_; }
    xcb_connection_t* connection() const { return c_; }

    void destroy() {
        xcb_destroy_window(c_, id_);
        xcb_flush(c_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // round trip
        id_ = 0;
    }
    void raise() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c_);
    }
    // Waits until the window is viewable (and, when asked, listed by the window manager).
    bool waitViewable(int tries = 200) {
        for (int i = 0; i < tries; ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (viewable) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the first expose paint
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

private:
    // One connection for all test windows of a display: window ids are never reused, so the
    // window manager cannot mistake a new window for one just destroyed.
    static xcb_connection_t* sharedConnection(const std::string& display) {
        static std::string name;
        static xcb_connection_t* connection = nullptr;
        if (!connection || name != display) {
            connection = xcb_connect(display.c_str(), nullptr);
            name = display;
        }
        return connection;
    }

    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        const xcb_atom_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }
    void setProperty(const std::string& name, xcb_atom_t type, std::uint8_t format, const void* data, size_t count) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom(name), type, format, static_cast<std::uint32_t>(count),
                            data);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t id_ = 0;
};

inline bool TestDesktop::warmUp() {
    for (int attempt = 0; attempt < 40; ++attempt) {
        TestWindow window(display_, {.title = "warm-up"});
        if (window.waitViewable(20)) return true;
    }
    return false;
}

}  // namespace ulvano::testing

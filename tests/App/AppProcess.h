#pragma once

// Runs the real application as a child process and looks at its windows from outside, the
// way a window manager sees them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/X11/TestDesktop.h"
#include "Support/TempFolder.h"

extern char** environ;

namespace ulvano::testing {


using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `limit` passes; returns whether it held.
inline bool pollUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The application as a child process; killed and reaped if a test ends without doing so.
class Child {
public:
    // `output`, when given, receives what the child writes to stdout and stderr.
    Child(const std::string& program, const std::vector<std::string>& environment,
          const std::vector<std::string>& arguments = {}, const std::filesystem::path& output = {}) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(result));
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Looks without reaping, so waitFor() still learns how the child ended.
    bool running() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Waits for the child to end; its wait status, or nothing if it is still running at `limit`.
    std::optional<int> waitFor(Clock::duration limit) {
        std::optional<int> result;
        pollUntil(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                result = status;
                pid_ = -1;
                return true;
            },
            limit);
        return result;
    }

private:
    pid_t pid_ = -1;
};

// The current environment with some variables replaced.
inline std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides,
                                                const std::vector<std::string>& removed = {}) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        const std::string key = text.substr(0, equals);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto& pair) { return pair.first == key; }) ||
                              std::find(removed.begin(), removed.end(), key) != removed.end();
        if (!replaced) result.push_back(text);
    }
    for (const auto& [key, value] : overrides) result.push_back(key + "=" + value);
    return result;
}

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A window's place on the screen, in root-window pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rect& rect) {
    return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

class X11 {
public:
    // The display named, or $DISPLAY.
    explicit X11(const std::string& display = {}) {
        connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot open the X display");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        netWmPid_ = atom("_NET_WM_PID");
    }
    ~X11() { xcb_disconnect(connection_); }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;

    xcb_connection_t* connection() const { return connection_; }

    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // WM_CLASS as "instance/class", empty when the window has none.
    std::string wmClass(xcb_window_t window) const {
        xcb_icccm_get_wm_class_reply_t reply;
        if (!xcb_icccm_get_wm_class_reply(connection_, xcb_icccm_get_wm_class(connection_, window), &reply, nullptr)) {
            return {};
        }
        std::string text = std::string(reply.instance_name) + "/" + reply.class_name;
        xcb_icccm_get_wm_class_reply_wipe(&reply);
        return text;
    }

    std::optional<std::uint32_t> pid(xcb_window_t window) const {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // The root's child whose WM_CLASS names the application and which process `owner` made.
    std::optional<xcb_window_t> findApplicationWindow(pid_t owner) const {
        for (xcb_window_t child : children(screen_->root)) {
            std::string name = wmClass(child);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name.find("ulvano") == std::string::npos) continue;
            if (pid(child) != static_cast<std::uint32_t>(owner)) continue;
            return child;
        }
        return std::nullopt;
    }

    bool isViewable(xcb_window_t window) const {
        Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    Reply<xcb_get_geometry_reply_t> geometry(xcb_window_t window) const {
        return Reply<xcb_get_geometry_reply_t>(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    }

    // The window's inside (without the frame a window manager puts round it), in root-window
    // pixels; none when the server does not answer.
    std::optional<Rect> placement(xcb_window_t window) const {
        const auto size = geometry(window);
        if (!size) return std::nullopt;
        Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
        if (!at) return std::nullopt;
        return Rect{at->dst_x, at->dst_y, size->width, size->height};
    }

    // What a user's drag and resize asks of the window manager: the window's inside at `rect`.
    void moveAndResize(xcb_window_t window, const Rect& rect) const {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
                                        static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(connection_);
    }

    // What a window's maximise button asks of the window manager (EWMH _NET_WM_STATE), both
    // ways: `maximised` adds the state, else removes it.
    void setMaximised(xcb_window_t window, bool maximised) const {
        constexpr std::uint32_t kRemove = 0, kAdd = 1, kFromPager = 2;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_WM_STATE");
        event.data.data32[0] = maximised ? kAdd : kRemove;
        event.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        event.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        event.data.data32[3] = kFromPager;
        xcb_send_event(connection_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // Whether the window manager says the window is maximised both ways.
    bool isMaximised(xcb_window_t window) const {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
            nullptr));
        if (!reply || reply->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        const xcb_atom_t vertical = atom("_NET_WM_STATE_MAXIMIZED_VERT"), horizontal = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        bool both[2] = {false, false};
        for (int i = 0; i < count; ++i) {
            both[0] = both[0] || atoms[i] == vertical;
            both[1] = both[1] || atoms[i] == horizontal;
        }
        return both[0] && both[1];
    }

    std::optional<xcb_size_hints_t> normalHints(xcb_window_t window) const {
        xcb_size_hints_t hints{};
        if (!xcb_icccm_get_wm_normal_hints_reply(connection_, xcb_icccm_get_wm_normal_hints(connection_, window),
                                                 &hints, nullptr)) {
            return std::nullopt;
        }
        return hints;
    }

    // The window's pixels as packed RGB, row by row; empty when the grab fails or the format is
    // one this test does not read (anything but 32 bits per pixel with a true-colour visual).
    std::vector<std::uint8_t> grabRgb(xcb_window_t window, std::uint16_t width, std::uint16_t height) const {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        if (!attributes) return {};
        const xcb_visualtype_t* visual = findVisual(attributes->visual);
        if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return {};

        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr));
        if (!image || bitsPerPixel(image->depth) != 32) return {};
        const std::size_t stride = std::size_t(width) * 4;
        const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
        if (length < stride * height) return {};
        const std::uint8_t* data = xcb_get_image_data(image.get());
        const bool msbFirst = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

        std::vector<std::uint8_t> rgb;
        rgb.reserve(std::size_t(width) * height * 3);
        for (std::size_t offset = 0; offset < stride * height; offset += 4) {
            const std::uint8_t* p = data + offset;
            const std::uint32_t pixel =
                msbFirst ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                         : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
            rgb.push_back(channel(pixel, visual->red_mask));
            rgb.push_back(channel(pixel, visual->green_mask));
            rgb.push_back(channel(pixel, visual->blue_mask));
        }
        return rgb;
    }

    xcb_window_t root() const { return screen_->root; }

    // Where the pointer is, in root-window pixels; none when the server does not answer.
    std::optional<std::pair<int, int>> pointer() const {
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
        if (!reply) return std::nullopt;
        return std::pair<int, int>{reply->root_x, reply->root_y};
    }

    // Every window of the tree under `top` (itself included) that the process `owner` made and
    // whose WM_CLASS names the application, in tree order.
    std::vector<xcb_window_t> applicationWindows(pid_t owner, xcb_window_t top = XCB_WINDOW_NONE) const {
        if (top == XCB_WINDOW_NONE) top = screen_->root;
        std::vector<xcb_window_t> found;
        std::vector<xcb_window_t> pending{top};
        while (!pending.empty()) {
            const xcb_window_t window = pending.back();
            pending.pop_back();
            std::string name = wmClass(window);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name.find("ulvano") != std::string::npos && pid(window) == static_cast<std::uint32_t>(owner)) {
                found.push_back(window);
            }
            for (xcb_window_t child : children(window)) pending.push_back(child);
        }
        return found;
    }

    // The application's main window (the large one), wherever a window manager put it.
    std::optional<xcb_window_t> mainWindow(pid_t owner) const {
        for (xcb_window_t window : applicationWindows(owner)) {
            const auto size = geometry(window);
            if (size && size->width >= 800) return window;
        }
        return std::nullopt;
    }

    // A small, viewable window of the application inside `container` (the tray host's window).
    std::optional<xcb_window_t> smallWindowUnder(pid_t owner, xcb_window_t container) const {
        for (xcb_window_t window : applicationWindows(owner, container)) {
            const auto size = geometry(window);
            if (size && size->width < 200 && isViewable(window)) return window;
        }
        return std::nullopt;
    }

    // The ICCCM state the window manager gave the window: 0 withdrawn, 1 normal, 3 iconic; none
    // without the property.
    std::optional<std::uint32_t> wmState(xcb_window_t window) const {
        const xcb_atom_t wmStateAtom = atom("WM_STATE");
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, wmStateAtom, wmStateAtom, 0, 2), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // A viewable window of process `owner` straight under the root, other than the main window:
    // a popup such as the tray menu (override-redirect, so no window manager frames it).
    std::optional<xcb_window_t> popupWindow(pid_t owner) const {
        for (xcb_window_t child : children(screen_->root)) {
            if (pid(child) != static_cast<std::uint32_t>(owner) || !isViewable(child)) continue;
            const auto size = geometry(child);
            if (size && size->width < 800 && size->height > 40) return child;
        }
        return std::nullopt;
    }

    // What a task list or pager sends when the user picks a window in it: the window manager
    // brings it back from minimised and activates it.
    void activateFromTaskList(xcb_window_t window) const {
        constexpr std::uint32_t kFromPager = 2;
        sendClientMessage(screen_->root, window, atom("_NET_ACTIVE_WINDOW"), kFromPager,
                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    }

    // What a window's minimise button asks of the window manager (ICCCM WM_CHANGE_STATE).
    void minimise(xcb_window_t window) const {
        constexpr std::uint32_t kIconic = 3;
        sendClientMessage(screen_->root, window, atom("WM_CHANGE_STATE"), kIconic,
                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    }

    // The state the window asks to be mapped in (ICCCM WM_HINTS): 1 normal, 3 iconic; none
    // when it does not say.
    std::optional<std::uint32_t> initialStateHint(xcb_window_t window) const {
        xcb_icccm_wm_hints_t hints{};
        if (!xcb_icccm_get_wm_hints_reply(connection_, xcb_icccm_get_wm_hints(connection_, window), &hints, nullptr) ||
            (hints.flags & XCB_ICCCM_WM_HINT_STATE) == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(hints.initial_state);
    }

    // What a window manager sends to learn whether the window's owner still answers
    // (_NET_WM_PING); `serial` stands in the time field, which the answer carries back.
    void ping(xcb_window_t window, std::uint32_t serial) const {
        sendClientMessage(window, window, atom("WM_PROTOCOLS"), atom("_NET_WM_PING"), XCB_EVENT_MASK_NO_EVENT, serial,
                          window);
    }

    // What a window manager sends when the user clicks the close button.
    void sendCloseRequest(xcb_window_t window) const {
        sendClientMessage(window, window, atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"), XCB_EVENT_MASK_NO_EVENT);
    }

    // A real click of `button` in the middle of the window, through the XTEST extension.
    void click(xcb_window_t window, std::uint8_t button = 1) const {
        const auto size = geometry(window);
        if (!size) return;
        Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, window, screen_->root, static_cast<std::int16_t>(size->width / 2),
                                      static_cast<std::int16_t>(size->height / 2)),
            nullptr));
        if (!at) return;
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, at->dst_x, at->dst_y,
                            0);
        xcb_flush(connection_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

    // Whether no client holds the pointer in an active grab (a window manager in the middle of
    // handling a window, a menu open): only then does a click reach the window under it. Tried
    // by grabbing the pointer for a moment.
    bool pointerFree() const {
        Reply<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
            connection_,
            xcb_grab_pointer(connection_, 0, screen_->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
            nullptr));
        if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS) return false;
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        return true;
    }

    // Whether no client holds the keyboard in an active grab, as an open menu does. Tried by
    // grabbing it for a moment.
    bool keyboardFree() const {
        Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS) return false;
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        return true;
    }

    // A key press and release through XTEST; `keycode` as the server numbers keys.
    void pressKey(std::uint8_t keycode) const {
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

    // The keycode that gives `keysym` without modifiers; 0 when no key does.
    std::uint8_t keycodeOf(std::uint32_t keysym) const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
            nullptr));
        if (!mapping) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        for (int code = 0; code < count; ++code) {
            if (syms[code * perCode] == keysym) return static_cast<std::uint8_t>(setup->min_keycode + code);
        }
        return 0;
    }

private:
    // A client message about `window` of `type` (first datum `first`, then `time` and `third`),
    // sent to `destination` for the clients that select `mask` there.
    void sendClientMessage(xcb_window_t destination, xcb_window_t window, xcb_atom_t type, std::uint32_t first,
                           std::uint32_t mask, std::uint32_t time = XCB_CURRENT_TIME, std::uint32_t third = 0) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        event.data.data32[0] = first;
        event.data.data32[1] = time;
        event.data.data32[2] = third;
        xcb_send_event(connection_, 0, destination, mask, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // The windows right under `parent`, bottom to top.
    std::vector<xcb_window_t> children(xcb_window_t parent) const {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
        if (!tree) return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return {first, first + xcb_query_tree_children_length(tree.get())};
    }

    const xcb_visualtype_t* findVisual(xcb_visualid_t id) const {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id) return visuals.data;
            }
        }
        return nullptr;
    }

    int bitsPerPixel(std::uint8_t depth) const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == depth) return formats.data->bits_per_pixel;
        }
        return 0;
    }

    // Scales the bits under `mask` to 0-255.
    static std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
        if (mask == 0) return 0;
        const int shift = __builtin_ctz(mask);
        const std::uint32_t maximum = mask >> shift;
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_atom_t netWmPid_ = 0;
};

// The ICCCM states a window manager gives one window from now on, read as each change is
// announced: a state that lasts only a moment is seen too, where looking now and then could
// miss it.
class WmStateWatch {
public:
    WmStateWatch(const std::string& display, xcb_window_t window) : x11_(display), window_(window) {
        wmStateAtom_ = x11_.atom("WM_STATE");
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x11_.connection(), window_, XCB_CW_EVENT_MASK, &mask);
        // The server watches before the caller goes on to change anything.
        roundTrip();
    }

    // Takes the announced changes until `done` holds or `limit` passes; whether `done` held.
    bool collectUntil(const std::function<bool()>& done, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        const int fd = xcb_get_file_descriptor(x11_.connection());
        while (true) {
            take();
            if (done()) {
                // What led there may have been announced a moment ago: take that too.
                roundTrip();
                take();
                return true;
            }
            if (Clock::now() >= deadline) return false;
            pollfd readable{fd, POLLIN, 0};
            ::poll(&readable, 1, 10);
        }
    }

    // Every state announced so far, in order; 0 (withdrawn) where the property was removed.
    const std::vector<std::uint32_t>& states() const { return states_; }

private:
    void roundTrip() {
        std::free(xcb_get_input_focus_reply(x11_.connection(), xcb_get_input_focus(x11_.connection()), nullptr));
    }

    void take() {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x11_.connection())}) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == window_ && notify->atom == wmStateAtom_) {
                states_.push_back(x11_.wmState(window_).value_or(kWithdrawn));
            }
        }
    }

    static constexpr std::uint32_t kWithdrawn = 0;
    X11 x11_;
    xcb_window_t window_;
    xcb_atom_t wmStateAtom_ = XCB_ATOM_NONE;
    std::vector<std::uint32_t> states_;
};

inline void writePpm(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}


// One 1920x1080 desktop managed by openbox for the process tests of one executable (they run
// one after the other), or none with the reason.
inline TestDesktop* managedDesktop(std::string& why) {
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

// A home of its own for one run of the application: settings, cache and runtime folders.
class AppHome {
public:
    AppHome() {
        for (const char* sub : {"config", "cache", "data", "runtime"}) std::filesystem::create_directory(dir_.path() / sub);
        std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return dir_.path(); }

    // Stores settings as the application keeps them, before it starts.
    void writeSettings(const std::string& json) const {
        std::filesystem::create_directories(dir_.path() / "config" / "ulvano");
        std::ofstream(dir_.path() / "config" / "ulvano" / "defaults.json") << json;
    }
    std::string readSettings() const {
        std::ifstream in(dir_.path() / "config" / "ulvano" / "defaults.json");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The environment the application runs in: this home, the display given (or $DISPLAY), and
    // no session bus, so the tray icon is the X11 one a tray host embeds.
    std::vector<std::string> environment(const std::string& display = {}) const {
        std::vector<std::pair<std::string, std::string>> overrides{
            {"QT_QPA_PLATFORM", "xcb"},
            {"HOME", path().string()},
            {"XDG_CONFIG_HOME", (path() / "config").string()},
            {"XDG_CACHE_HOME", (path() / "cache").string()},
            {"XDG_DATA_HOME", (path() / "data").string()},
            {"XDG_RUNTIME_DIR", (path() / "runtime").string()},
        };
        if (!display.empty()) overrides.emplace_back("DISPLAY", display);
        return environmentWith(overrides, {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    }

private:
    TempFolder dir_{"ulvano-app"};
};

// A session bus of a test's own for an application in `home`, on which the accessibility bus
// starts when a client asks for it; ended with the object.
class SessionBus {
public:
    // Whether this machine has what it takes: dbus-daemon and at-spi2-core.
    static bool available() {
        return std::filesystem::exists("/usr/bin/dbus-daemon") && std::filesystem::exists("/usr/libexec/at-spi-bus-launcher");
    }

    explicit SessionBus(const AppHome& home) : socket_(home.path() / "runtime" / "bus") {
        daemon_ = std::make_unique<Child>("/usr/bin/dbus-daemon", home.environment(),
                                          std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                                   "--address=" + address()},
                                          home.path() / "bus.log");
        started_ = pollUntil([&] { return std::filesystem::exists(socket_); }, 60s);
    }

    bool started() const { return started_; }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    std::unique_ptr<Child> daemon_;
    bool started_ = false;
};

}  // namespace ulvano::testing

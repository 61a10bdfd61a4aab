// Starts the real application on the X display and looks at its main window from outside, the
// way a window manager sees it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "Support/TempFolder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `limit` passes; returns whether it held.
bool pollUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

class TempDir : public ulvano::testing::TempFolder {
public:
    TempDir() : TempFolder("ulvano-app") {}
};

// The application as a child process; killed and reaped if a test ends without doing so.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& environment) {
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const int result = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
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
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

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
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        const std::string key = text.substr(0, equals);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto& pair) { return pair.first == key; });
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

class X11 {
public:
    X11() {
        connection_ = xcb_connect(nullptr, nullptr);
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
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::string name = wmClass(children[i]);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name.find("ulvano") == std::string::npos) continue;
            if (pid(children[i]) != static_cast<std::uint32_t>(owner)) continue;
            return children[i];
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

private:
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

void writePpm(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

TEST(AppWindow, OpensAtItsDefaultSizeWithItsMinimumAndQuitsOnSigterm) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display ($DISPLAY)";

    TempDir home;
    for (const char* sub : {"config", "cache", "data", "runtime"}) std::filesystem::create_directory(home.path() / sub);
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    X11 x11;
    Child app(ULVANO_APP_PATH, environmentWith({
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"HOME", home.path().string()},
                                   {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                   {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                                   {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
                               }));

    std::optional<xcb_window_t> window;
    ASSERT_TRUE(pollUntil(
        [&] {
            window = x11.findApplicationWindow(app.pid());
            return window && x11.isViewable(*window);
        },
        10s))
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
        10s);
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

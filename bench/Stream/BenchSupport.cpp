/*
 * Runs helper programs as child processes and, on a private X server, draws a desktop that keeps
 * scrolling. ChildProcess does the process work: the constructor spawns the program with its
 * output on a pipe, a reader thread splits that output into lines, and the destructor ends and
 * reaps it. PrivateXServer is built on it and returns from its constructor only when a client can
 * connect, so a MovingDesktop may be created straight after it. MovingDesktop draws from its own
 * thread over its own X connection, and two atomic flags are what it shares with the creating
 * thread. It has to be destroyed before the server it draws on.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

extern char** environ;

namespace ulvano::bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, LineHandler onLine) {
    int fds[2];
    // Both ends close by themselves on exec. The copy that adddup2 makes on standard output lacks
    // that flag, so it is the only pipe end the child keeps.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: a process group that can be ended with whatever it started, and
    // its own share of the scheduler (the X server and the receiver stand for another machine's
    // work and should not take the sending side's share).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call; argv must hold at
    // least the program's name, since args[0] is what gets looked up.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The name is searched for in PATH, and a failure comes back as the return value instead of in
    // errno, which is why strerror gets result below.
    const int result = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, the reader would never see end of file, even after the
    // child had gone.
    close(fds[1]);
    if (result != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(result));
    }
    outFd_ = fds[0];
    // The handler is moved into this thread and called from it, so whatever it touches needs its
    // own locking against the creating thread.
    reader_ = std::thread([fd = outFd_, onLine = std::move(onLine)] {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0;
            // A line is passed on once its newline is there. A read of "ab\ncd\ne" gives "ab" and
            // "cd", and "e" stays in pending for the next read to complete.
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                if (onLine) onLine(pending.substr(start, end - start));
            pending.erase(0, start);
        }
    });
}

ChildProcess::~ChildProcess() {
    // A reaped pid may already belong to another process, so nothing is signalled then. The
    // negative pid addresses the group, whose number is the child's pid because the child leads
    // its own session.
    if (!reaped_ && pid_ > 0) {
        // Asked to end first, so that it cleans up after itself (an X server removes its lock
        // file and its socket); killed only when it does not end in time.
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        if (!waitForExit(10000)) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The reader ends at end of file, and the descriptor is closed only afterwards, so that its
    // number cannot be reused under a read still in progress.
    if (reader_.joinable()) reader_.join();
    if (outFd_ >= 0) close(outFd_);
}

// Polls every 10 ms without blocking in waitpid, so the timeout holds. Once it has returned true,
// later calls return true at once.
bool ChildProcess::waitForExit(int timeoutMs) {
    if (reaped_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            reaped_ = true;
            // With the reader joined, every complete line has been through the handler before the
            // caller hears that the child ended.
            if (reader_.joinable()) reader_.join();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

PrivateXServer::PrivateXServer(int number, int width, int height) : number_(number) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -noreset the server keeps its state when its last client leaves, as happens after the
    // probing connection below. If the constructor throws later on, process_ is destroyed and ends
    // the server.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension",
                                 "RANDR"},
        nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_connection_t* c = xcb_connect(display().c_str(), nullptr);
        const bool up = !xcb_connection_has_error(c);
        // xcb_connect returns an object even when it fails, and that object has to be released
        // too.
        xcb_disconnect(c);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("Xvfb " + display() + " did not start (is the display number taken?)");
}

PrivateXServer::~PrivateXServer() = default;

namespace {

// A page of a desktop: white with lines of dark "words", coloured panels and a gradient band.
std::vector<std::uint32_t> desktopTexture(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFF7F7F7u);
    // The fixed seed gives the same page on every run, so that cases compare on equal content.
    std::mt19937 random(7);
    // Clips to the page: a word starting at x 1839 can place its last column at 1919, whose second
    // pixel would lie outside a page 1920 wide.
    auto fill = [&](int x0, int y0, int w, int h, std::uint32_t colour) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
    };
    // A side panel and a gradient band every screenful.
    for (int y = 0; y < height; ++y) {
        const int band = y % 1080;
        for (int x = 0; x < width / 5; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                0xFF000000u | static_cast<std::uint32_t>((40 + band / 12) << 16 | (60 + x % 64) << 8 | 120);
    }
    // Ink starts at most 8 rows below y and is at most 13 tall, so it ends within the 26 rows of
    // its line.
    for (int y = 0; y < height; y += 26) {
        int x = width / 5 + 40;
        while (x < width - 80) {
            const int word = 12 + static_cast<int>(random() % 70);
            const std::uint32_t ink = (random() % 9 == 0) ? 0xFF2050C0u : 0xFF202020u;
            // Letters: thin columns of ink over the word's length.
            for (int cx = x; cx < x + word; cx += 3 + static_cast<int>(random() % 3))
                fill(cx, y + 6 + static_cast<int>(random() % 3), 2, 10 + static_cast<int>(random() % 4), ink);
            x += word + 8;
        }
        if (random() % 11 == 0) {
            const std::uint32_t colour = 0xFF000000u | (random() & 0xFFFFFFu);
            fill(width / 5 + 60 + static_cast<int>(random() % static_cast<unsigned>(width / 2)), y, 300, 120, colour);
        }
    }
    return pixels;
}

}  // namespace

// Returns once the page is uploaded and drawing begins, or once the connection failed; waiting for
// ready_ alone would hang in the second case.
MovingDesktop::MovingDesktop(const std::string& display, int width, int height, int pixelsPerFrame)
    : display_(display), width_(width), height_(height), step_(pixelsPerFrame) {
    thread_ = std::thread([this] { run(); });
    while (!ready_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

MovingDesktop::~MovingDesktop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void MovingDesktop::run() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        stop_.store(true);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits: background pixel first, then
    // override-redirect, which keeps a window manager from moving or framing the window.
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    // The page is two screens tall; the window shows a moving slice of it.
    const int pageHeight = height_ * 2;
    const xcb_pixmap_t page = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, page, screen->root, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(pageHeight));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, page, 0, nullptr);
    const auto texture = desktopTexture(width_, pageHeight);
    // Keeps each upload below the 256 KiB limit of a core X request: at width 1920 a row is 7680
    // bytes, so 26 rows go at a time.
    const int rowsPerRequest = std::max(1, (200 * 1024) / (width_ * 4));
    for (int y = 0; y < pageHeight; y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, pageHeight - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen->root_depth,
                      static_cast<std::uint32_t>(rows * width_ * 4),
                      reinterpret_cast<const std::uint8_t*>(texture.data() + static_cast<size_t>(y) * width_));
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // wait for the upload
    ready_.store(true);
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / 60);
    auto next = std::chrono::steady_clock::now();
    long frame = 0;
    while (!stop_.load()) {
        // The offset stays below height_, so the slice ends inside the page. At height 1080 and
        // step 4 it runs from 0 to 1076 and starts over after 270 pictures, 4.5 seconds.
        const int offset = static_cast<int>((frame * step_) % height_);
        xcb_copy_area(c, page, window, gc, 0, static_cast<std::int16_t>(offset), 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_));
        const std::uint32_t colour[] = {0xFF000000u | static_cast<std::uint32_t>((frame * 5) & 0xFF) << 16 | 0x8040};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
        const xcb_rectangle_t box{static_cast<std::int16_t>((frame * 9) % std::max(1, width_ - 200)),
                                  static_cast<std::int16_t>(height_ / 3), 200, 150};
        xcb_poly_fill_rectangle(c, window, gc, 1, &box);
        // One round trip per picture keeps the server from queueing drawing behind the grabs.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        ++frame;
        // Deadlines add up from the start instead of from the end of each drawing, so the time
        // spent drawing does not lower the rate.
        next += interval;
        std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
}

}  // namespace ulvano::bench

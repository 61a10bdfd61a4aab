#pragma once

// The parts of the capture-to-wire benchmark that are not the stream itself: a child process
// the benchmark owns (the X server, the receiver), a private X server, and the moving desktop
// drawn on it.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ulvano::bench {

// A child process started with the given argument vector (no shell), its standard output on a
// pipe read line by line on a thread of its own. Ended when destroyed: SIGTERM to it and what
// it started, SIGKILL only when it has not ended 10 s later; reaped.
class ChildProcess {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // Throws std::runtime_error when the child cannot be started.
    ChildProcess(const std::vector<std::string>& argv, LineHandler onLine);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to `timeoutMs` for the child to end by itself; true when it did.
    bool waitForExit(int timeoutMs);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    bool reaped_ = false;
    std::thread reader_;
};

// An Xvfb server of its own on display `:number`, `width` x `height` at depth 24.
class PrivateXServer {
public:
    // Throws std::runtime_error when the server does not come up within a few seconds.
    PrivateXServer(int number, int width, int height);
    ~PrivateXServer();
    std::string display() const { return std::string(":").append(std::to_string(number_)); }

private:
    int number_;
    std::unique_ptr<ChildProcess> process_;
};

// Draws a desktop-like picture (text lines, coloured panels, a gradient) over the whole screen
// and scrolls it at `pixelsPerFrame` at 60 Hz, with a box moving across it: every picture
// changes, as when a user scrolls a page.
class MovingDesktop {
public:
    MovingDesktop(const std::string& display, int width, int height, int pixelsPerFrame = 4);
    ~MovingDesktop();

private:
    void run();
    std::string display_;
    int width_, height_, step_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

}  // namespace ulvano::bench

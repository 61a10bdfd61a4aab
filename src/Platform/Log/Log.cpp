#include "Platform/Log/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ulvano {
namespace {

struct Sink {
    std::mutex mutex;
    bool opened = false;
    bool mirror = false;
    std::function<void(std::string_view)> capture;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

void vwrite(Log::Level level, const char* format, va_list args) {
    char stackBuffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0) return;
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        Log::write(level, std::string_view(stackBuffer, static_cast<size_t>(needed)));
        return;
    }
    std::string line(static_cast<size_t>(needed), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    Log::write(level, line);
}

}  // namespace

void Log::write(Level level, std::string_view line) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (!s.opened) {
        openlog("ulvano", LOG_PID, LOG_USER);
        const char* mirror = std::getenv("ULVANO_LOG_STDERR");
        s.mirror = mirror && std::strcmp(mirror, "1") == 0;
        s.opened = true;
    }
    const int priority = level == Level::error ? LOG_ERR : level == Level::info ? LOG_INFO : LOG_DEBUG;
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    if (s.mirror) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (s.capture) s.capture(line);
}

void Log::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(Level::info, format, args);
    va_end(args);
}

void Log::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(Level::error, format, args);
    va_end(args);
}

void Log::debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(Level::debug, format, args);
    va_end(args);
}

struct Log::Capture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

Log::Capture::Capture() : state_(std::make_shared<State>()) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    previous_ = s.capture;
    s.capture = [state = state_](std::string_view line) {
        std::lock_guard stateLock(state->mutex);
        state->lines.emplace_back(line);
    };
}

Log::Capture::~Capture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capture = previous_;
}

std::vector<std::string> Log::Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool Log::Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& line : state_->lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace ulvano

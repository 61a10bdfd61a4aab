#include "Platform/Log/Log.h"

#include <syslog.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace ulvano {
namespace {

struct Sink {
    std::mutex mutex;
    bool opened = false;
    bool mirror = false;
    std::function<void(Log::Level, std::string_view)> capture;
    // Read without the mutex on every line, so that a line below the threshold costs nothing.
    std::atomic<int> threshold{static_cast<int>(initialThreshold())};
    std::atomic<int> captures{0};

    static Log::Level initialThreshold() {
        const char* text = std::getenv("ULVANO_LOG_LEVEL");
        return text ? Log::levelFromText(text).value_or(Log::Level::info) : Log::Level::info;
    }
};

Sink& sink() {
    static Sink instance;
    return instance;
}

bool passesThreshold(const Sink& s, Log::Level level) {
    return static_cast<int>(level) >= s.threshold.load(std::memory_order_relaxed);
}

void vwrite(Log::Level level, const char* format, va_list args, bool toStderr = false) {
    char stackBuffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0) return;
    std::string longLine;
    std::string_view line(stackBuffer, static_cast<size_t>(needed));
    if (static_cast<size_t>(needed) >= sizeof stackBuffer) {
        longLine.assign(static_cast<size_t>(needed), '\0');
        std::vsnprintf(longLine.data(), longLine.size() + 1, format, args);
        line = longLine;
    }
    Log::write(level, line);
    // Unless the mirror already put it there.
    const char* mirror = std::getenv("ULVANO_LOG_STDERR");
    if (toStderr && Log::threshold() != Log::Level::off && !(mirror && std::strcmp(mirror, "1") == 0))
        std::fprintf(stderr, "ulvano: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

std::optional<Log::Level> Log::levelFromText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

void Log::setThreshold(Level level) { sink().threshold.store(static_cast<int>(level)); }

Log::Level Log::threshold() { return static_cast<Level>(sink().threshold.load()); }

bool Log::isEnabled(Level level) {
    const Sink& s = sink();
    return passesThreshold(s, level) || s.captures.load(std::memory_order_relaxed) > 0;
}

void Log::write(Level level, std::string_view line) {
    Sink& s = sink();
    if (!isEnabled(level)) return;
    std::lock_guard lock(s.mutex);
    if (s.capture) s.capture(level, line);
    if (!passesThreshold(s, level)) return;
    if (!s.opened) {
        openlog("ulvano", LOG_PID, LOG_USER);
        const char* mirror = std::getenv("ULVANO_LOG_STDERR");
        s.mirror = mirror && std::strcmp(mirror, "1") == 0;
        s.opened = true;
    }
    const int priority = level == Level::error ? LOG_ERR : level == Level::info ? LOG_INFO : LOG_DEBUG;
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    if (s.mirror) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void Log::info(const char* format, ...) {
    if (!isEnabled(Level::info)) return;
    va_list args;
    va_start(args, format);
    vwrite(Level::info, format, args);
    va_end(args);
}

void Log::error(const char* format, ...) {
    if (!isEnabled(Level::error)) return;
    va_list args;
    va_start(args, format);
    vwrite(Level::error, format, args);
    va_end(args);
}

void Log::debug(const char* format, ...) {
    if (!isEnabled(Level::debug)) return;
    va_list args;
    va_start(args, format);
    vwrite(Level::debug, format, args);
    va_end(args);
}

void Log::dataError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(Level::error, format, args, true);
    va_end(args);
}

struct Log::Capture::State {
    mutable std::mutex mutex;
    std::vector<std::pair<Level, std::string>> lines;
};

Log::Capture::Capture() : state_(std::make_shared<State>()) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    previous_ = s.capture;
    s.captures.fetch_add(1);
    s.capture = [state = state_](Level level, std::string_view line) {
        std::lock_guard stateLock(state->mutex);
        state->lines.emplace_back(level, std::string(line));
    };
}

Log::Capture::~Capture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capture = previous_;
    s.captures.fetch_sub(1);
}

std::vector<std::string> Log::Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> result;
    for (const auto& entry : state_->lines) result.push_back(entry.second);
    return result;
}

std::vector<std::string> Log::Capture::lines(Level level) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> result;
    for (const auto& entry : state_->lines)
        if (entry.first == level) result.push_back(entry.second);
    return result;
}

bool Log::Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->lines)
        if (entry.second.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace ulvano

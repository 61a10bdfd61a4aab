/*
 * Formats printf-style lines and passes them through one process-wide sink to the system log,
 * standard error and a test's capture. The formatting calls meet in vwrite and then in Log::write,
 * which takes the sink's mutex, offers the line to the capture and only then applies the
 * threshold. The system log is opened, and the stderr choice made, under that mutex by the first
 * line that passes the threshold or the first question about the mirror. A capture swaps itself
 * into the sink and puts its predecessor back, so captures must end in reverse order of creation.
 */
#include "Platform/Log/Log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace ulvano {
namespace {

// The mutex covers the three plain fields after it; the two atomics can be read without it, as
// isEnabled does.
struct Sink {
    std::mutex mutex;
    bool opened = false;
    bool mirror = false;
    std::function<void(Log::Level, std::string_view)> capture;
    // Read without the mutex on every line, so that a line below the threshold costs nothing.
    std::atomic<int> threshold{static_cast<int>(initialThreshold())};
    std::atomic<int> captures{0};

    // Runs when the first use of sink() builds the instance, so a later change of the variable has
    // no effect. An unset or unknown text gives info.
    static Log::Level initialThreshold() {
        const char* text = std::getenv("ULVANO_LOG_LEVEL");
        return text ? Log::levelFromText(text).value_or(Log::Level::info) : Log::Level::info;
    }
};

Sink& sink() {
    static Sink instance;
    return instance;
}

// Opens the system log and makes the mirror choice once; the caller holds the mutex.
void openOnce(Sink& s) {
    if (s.opened) return;
    openlog("ulvano", LOG_PID, LOG_USER);
    s.mirror = Log::mirrorsToStderr(std::getenv("ULVANO_LOG_STDERR"), STDERR_FILENO, "/dev/log");
    s.opened = true;
}

// As syslog(3) connects: a datagram socket, or a stream one where the daemon listens so.
bool acceptsConnection(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator has to fit as well: a path exactly as long as sun_path is refused.
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path);
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (connected) return true;
        // EPROTOTYPE means that a socket of another type listens there, so the stream attempt
        // follows; other errors end the search.
        if (error != EPROTOTYPE) return false;
    }
    return false;
}

// Relies on the order of Level: with the threshold at info (1), debug (0) fails and error (2)
// passes, while off (3) lies above all three.
bool passesThreshold(const Sink& s, Log::Level level) {
    return static_cast<int>(level) >= s.threshold.load(std::memory_order_relaxed);
}

void vwrite(Log::Level level, const char* format, va_list args, bool toStderr = false) {
    char stackBuffer[1024];
    va_list copy;
    // The first pass uses up its va_list, so it gets a copy and leaves `args` for a possible
    // second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0) return;
    std::string longLine;
    std::string_view line(stackBuffer, static_cast<size_t>(needed));
    // `needed` leaves out the terminator: 1023 characters fit the buffer, while 1024 do not and
    // are formatted again into a string of their size.
    if (static_cast<size_t>(needed) >= sizeof stackBuffer) {
        longLine.assign(static_cast<size_t>(needed), '\0');
        std::vsnprintf(longLine.data(), longLine.size() + 1, format, args);
        line = longLine;
    }
    Log::write(level, line);
    // Unless the mirror already put it there.
    if (toStderr && Log::threshold() != Log::Level::off && !Log::mirrorsToStderr())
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
    // The capture comes before the threshold check, so a line meant for it alone returns below
    // without opening the system log.
    if (s.capture) s.capture(level, line);
    if (!passesThreshold(s, level)) return;
    openOnce(s);
    const int priority = level == Level::error ? LOG_ERR : level == Level::info ? LOG_INFO : LOG_DEBUG;
    // Passed as an argument, so that a percent sign in the line is not read as a format, and with
    // its length, since a view need not end in a null.
    syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    if (s.mirror) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

bool Log::mirrorsToStderr(const char* forced, int stderrFd, const char* syslogSocket) {
    if (forced && std::strcmp(forced, "1") == 0) return true;
    return ::isatty(stderrFd) == 1 || !acceptsConnection(syslogSocket);
}

bool Log::mirrorsToStderr() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    openOnce(s);
    return s.mirror;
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

// Skips its siblings' isEnabled check; write and the stderr copy in vwrite apply the threshold
// themselves.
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
    // Runs under the sink's mutex and then takes the state's. The readers below take the state's
    // alone, so the two are not locked in the opposite order.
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

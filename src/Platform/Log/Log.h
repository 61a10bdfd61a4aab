#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ulvano {

// Diagnostics to the system log (journald picks syslog up), mirrored to stderr when
// ULVANO_LOG_STDERR=1. Lines are printf-style: "[Type] text %s", as each component gives them.
class Log {
public:
    enum class Level { debug, info, error };

    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void write(Level level, std::string_view line);

    // Collects every line written while it lives, besides the system log; tests use it to
    // check that a component said what it should. Captures nest: the newest one receives.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        bool contains(std::string_view fragment) const;

    private:
        struct State;
        std::shared_ptr<State> state_;
        std::function<void(std::string_view)> previous_;
    };
};

}  // namespace ulvano

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvano {

// Diagnostics to the system log (journald picks syslog up, tagged "ulvano"), mirrored to stderr
// when ULVANO_LOG_STDERR=1, when stderr is a terminal, or when no system log takes lines (see
// mirrorsToStderr). Lines are printf-style: "[Type] text %s", as each component gives them.
//
// ULVANO_LOG_LEVEL ("debug", "info", "error" or "off"; default "info") is the lowest level
// that reaches the system log and the mirror ("off": none, standard error's copies included);
// lines below it cost no formatting unless a Capture is listening (captures receive every line,
// whatever the threshold).
class Log {
public:
    // `off` is a threshold only, never the level of a line.
    enum class Level { debug, info, error, off };

    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // An error about the user's own data (settings kept aside, settings that cannot be
    // written): besides the system log it always goes to standard error, which the desktop
    // session's journal keeps even where syslog is not read.
    static void dataError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void write(Level level, std::string_view line);

    // Whether a line of `level` goes anywhere (the threshold or a capture).
    static bool isEnabled(Level level);
    // The threshold named by `text` ("debug", "info", "error", "off", any case); none for
    // other texts.
    static std::optional<Level> levelFromText(std::string_view text);
    // Replaces the threshold read from ULVANO_LOG_LEVEL; tests use it.
    static void setThreshold(Level level);
    static Level threshold();

    // Whether lines also go to standard error: `forced` (ULVANO_LOG_STDERR's value, may be
    // null) is "1", `stderrFd` is a terminal (someone started Ulvano from a shell and reads
    // it), or nothing listens at `syslogSocket` ("/dev/log"), where syslog(3) would drop every
    // line without a word.
    static bool mirrorsToStderr(const char* forced, int stderrFd, const char* syslogSocket);
    // The choice this process made (at its first line).
    static bool mirrorsToStderr();

    // Collects every line written while it lives, besides the system log; tests use it to
    // check that a component said what it should. Captures nest: the newest one receives.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        // The lines written at `level`.
        std::vector<std::string> lines(Level level) const;
        bool contains(std::string_view fragment) const;

    private:
        struct State;
        std::shared_ptr<State> state_;
        std::function<void(Level, std::string_view)> previous_;
    };
};

}  // namespace ulvano

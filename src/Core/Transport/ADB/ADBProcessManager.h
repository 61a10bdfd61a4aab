#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Task.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// The one place that runs the adb tool of the Android platform tools: it finds the tool, runs
// one adb command per call on the worker pool and returns what it printed, lists the attached
// devices for the device hub's poll, and sets up port forwards for the adb tunnels.
//
// Each command runs with an argument vector (no shell), inherits no descriptor of ours, and
// is killed when it has not finished within the command time limit (10 s), so a hung adb
// never blocks discovery or a tunnel's start for good.
class ADBProcessManager {
public:
    static constexpr std::string_view errorDomain = "ADBProcessManager";
    static constexpr int notFoundCode = -1;
    static constexpr int timedOutCode = -2;
    // The most devices one listing yields; a flood of lines beyond it is dropped.
    static constexpr std::size_t maxDevices = 256;
    // How much of adb's output an error quotes at most: its end, where adb says what failed.
    static constexpr std::size_t maxQuotedOutput = 1024;

    // The process-wide instance, looking in defaultAdbPaths() as they are on first use.
    static ADBProcessManager& shared();

    // Where the tool is looked for, in this order: $ADB, /usr/bin/adb, /usr/local/bin/adb,
    // $ANDROID_HOME and $ANDROID_SDK_ROOT followed by /platform-tools/adb,
    // ~/Android/Sdk/platform-tools/adb, then adb in every absolute directory of $PATH.
    static std::vector<std::string> defaultAdbPaths();

    explicit ADBProcessManager(std::vector<std::string> commonAdbPaths,
                               std::chrono::nanoseconds commandTimeLimit = std::chrono::seconds(10));
    ADBProcessManager(const ADBProcessManager&) = delete;
    ADBProcessManager& operator=(const ADBProcessManager&) = delete;

    const std::vector<std::string>& commonAdbPaths() const { return commonAdbPaths_; }
    // The tool found at creation; nothing if none was found then.
    const std::optional<std::string>& adbExecutablePath() const { return adbExecutablePath_; }

    // Runs adb with `arguments` and returns its standard output and standard error, decoded
    // as UTF-8 (ill-formed bytes become U+FFFD), untrimmed. Throws Error:
    // - domain "ADBProcessManager", code -1, when no tool is found (searched again when none
    //   was found at creation);
    // - domain "ADBProcessManager", code -2, when adb did not finish within the time limit;
    // - domain "ADBProcessManager", the exit status (or the number of the signal that ended it)
    //   with the trimmed output (its last maxQuotedOutput bytes), when adb did not exit with 0;
    // - domain "POSIX" when adb cannot be started.
    // Resumes its caller on a worker thread.
    Task<std::string> executeCommand(std::vector<std::string> arguments);

    // The devices that `adb devices -l` lists in the state "device"; empty on any failure.
    Task<std::vector<ConnectedDeviceItem>> scanDevices();

    // `adb -s <serial> forward tcp:<localPort> tcp:<remotePort>`; a leading "adb_" of the
    // serial is dropped, so a device id may be given. Throws as executeCommand does.
    Task<void> forwardPort(std::string serial, std::uint16_t localPort, std::uint16_t remotePort);

    // The devices in the text that `adb devices -l` printed, at most maxDevices of them (the
    // rest is logged once and dropped).
    static std::vector<ConnectedDeviceItem> parseDeviceList(std::string_view output);
    // Output trimmed of whitespace at both ends, then cut to its last `limit` bytes (at a
    // character boundary, marked with a leading "…") for quoting in an error.
    static std::string quotedOutput(std::string_view output, std::size_t limit = maxQuotedOutput);
    // The adb serial of a device id: the id without a leading "adb_" (one elsewhere stays).
    static std::string serialFromDeviceID(std::string_view deviceID);

private:
    std::optional<std::string> findAdbPath() const;

    const std::vector<std::string> commonAdbPaths_;
    const std::chrono::nanoseconds commandTimeLimit_;
    const std::optional<std::string> adbExecutablePath_;
};

}  // namespace ulvano

/*
 * Locates the adb executable, runs it once per call on a worker thread and turns what it prints
 * into text, devices or errors. executeCommand is the path that scanDevices and forwardPort share:
 * it posts the run to the pool, suspends until the outcome arrives, then either returns the
 * decoded text or throws an Error. scanDevices hands that text to parseDeviceList and answers a
 * failure with an empty list, while forwardPort lets the failure through. The fields are const
 * after construction, so concurrent calls share no changing state and take no lock.
 */
#include "Core/Transport/ADB/ADBProcessManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <variant>
#include <utility>

#include "Core/Transport/DeviceIDPrefix.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"
#include "Platform/Base/LossyUtf8.h"
#include "Platform/Process/Process.h"

namespace ulvano {

namespace {

// A variable set to an empty string counts as unset, so no caller builds "/platform-tools/adb" out
// of an empty SDK root.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool isExecutableFile(const std::string& path) {
    // stat follows symbolic links, so a link to adb is accepted. The regular-file test is needed
    // because a directory can pass the X_OK check too.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Whitespace and newlines, as adb's error text is trimmed for the user.
std::string trimWhitespace(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Splits at every line separator (LF, VT, FF, CR, NEL, U+2028, U+2029), one at a time, so a
// CR LF pair leaves an empty line between them.
std::vector<std::string_view> lines(std::string_view text) {
    // The results are views into `text` and stay valid only as long as its storage does.
    std::vector<std::string_view> result;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Byte length of the separator at i, 0 for ordinary text. NEL is C2 85 in UTF-8, U+2028
        // and U+2029 are E2 80 A8 and E2 80 A9; the bounds are tested first, so a sequence cut off
        // at the end of the text is kept as text.
        std::size_t separator = 0;
        if (c >= 0x0A && c <= 0x0D) separator = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) separator = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            separator = 3;
        if (separator == 0) {
            ++i;
            continue;
        }
        result.push_back(text.substr(start, i - start));
        i += separator;
        start = i;
    }
    // What follows the last separator is a line as well: "a\n" gives "a" and an empty line, and
    // empty text gives one empty line.
    result.push_back(text.substr(start));
    return result;
}

// Pieces separated by runs of U+0020 only; a tab belongs to its piece.
std::vector<std::string_view> pieces(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        // find returns npos when no space follows, and min turns that into the end of the line.
        const std::size_t end = std::min(line.find(' ', i), line.size());
        result.push_back(line.substr(i, end - i));
        i = end;
    }
    return result;
}

}  // namespace

ADBProcessManager& ADBProcessManager::shared() {
    // Built by the first call, and the language makes that initialization thread-safe. The
    // environment is read just then; later changes to it have no effect on this instance.
    static ADBProcessManager instance(defaultAdbPaths());
    return instance;
}

std::vector<std::string> ADBProcessManager::defaultAdbPaths() {
    // The order of insertion is the priority, since findAdbPath takes the first usable entry.
    // Duplicates do no harm.
    std::vector<std::string> paths;
    if (auto adb = environmentValue("ADB")) paths.push_back(*adb);
    paths.push_back("/usr/bin/adb");
    paths.push_back("/usr/local/bin/adb");
    for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto root = environmentValue(sdk)) paths.push_back(*root + "/platform-tools/adb");
    if (auto home = environmentValue("HOME")) paths.push_back(*home + "/Android/Sdk/platform-tools/adb");
    if (auto path = environmentValue("PATH")) {
        std::string_view rest = *path;
        while (!rest.empty()) {
            // The last entry has no colon after it, so its end is the end of the string. "/a:b:/c"
            // adds "/a/adb" and "/c/adb"; "b" is relative and left out.
            const std::size_t colon = std::min(rest.find(':'), rest.size());
            const std::string_view directory = rest.substr(0, colon);
            // A relative entry would depend on our working directory.
            if (directory.starts_with('/')) paths.push_back(std::string(directory) + "/adb");
            // After the last entry colon + 1 lies past the end, and removing more than the view
            // holds would be undefined.
            rest.remove_prefix(std::min(colon + 1, rest.size()));
        }
    }
    return paths;
}

// findAdbPath() reads commonAdbPaths_, so that member has to be declared before
// adbExecutablePath_: members are initialized in declaration order, not in the order written here.
ADBProcessManager::ADBProcessManager(std::vector<std::string> commonAdbPaths, std::chrono::nanoseconds commandTimeLimit)
    : commonAdbPaths_(std::move(commonAdbPaths)), commandTimeLimit_(commandTimeLimit), adbExecutablePath_(findAdbPath()) {}

std::optional<std::string> ADBProcessManager::findAdbPath() const {
    for (const auto& path : commonAdbPaths_)
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

Task<std::string> ADBProcessManager::executeCommand(std::vector<std::string> arguments) {
    // A path found at creation is used without checking the disk again. If none was found, each
    // command searches anew and keeps the result for itself, so an adb installed while the program
    // runs is picked up by the next command.
    auto path = adbExecutablePath_ ? adbExecutablePath_ : findAdbPath();
    if (!path)
        throw Error(std::string(errorDomain), notFoundCode,
                    "ADB executable not found. Please install Android Platform Tools.");
    Process::Options options;
    options.timeLimit = commandTimeLimit_;

    // Nothing of this object is used past this point: the child runs on a worker.
    // The outcome crosses threads as a value, never as a shared exception object.
    Completion<std::variant<Process::Result, Error>> finished;
    // The lambda owns copies of the path, arguments and options, so it depends on neither this
    // object nor the caller's data.
    WorkerPool::shared().post([finished, path = *path, arguments = std::move(arguments), options] {
        try {
            // Failures are delivered through succeed() too, as the Error alternative of the
            // variant: an outcome has to arrive in every case, or the waiting coroutine would stay
            // suspended.
            finished.succeed(Process::run(path, arguments, options));
        } catch (const Error& error) {
            finished.succeed(error);
        } catch (...) {
            finished.succeed(Error::posix(ENOMEM));  // besides Error, only allocation can fail
        }
    });
    auto outcome = co_await finished;
    // Thrown again on the awaiting side, so the caller sees an ordinary exception from its
    // co_await.
    if (auto* failure = std::get_if<Error>(&outcome)) throw std::move(*failure);
    const Process::Result& result = std::get<Process::Result>(outcome);

    // Decoding comes before quoting because quotedOutput finds character boundaries by UTF-8
    // continuation bytes and so relies on well-formed text.
    std::string text = decodeLossyUtf8(std::span<const std::uint8_t>(result.output));
    // What adb said, when it said anything; otherwise what became of it.
    const std::string said = quotedOutput(text);
    // status is a signal number in the signalled case and an exit status in the exited case. Only
    // an exit with 0 leaves the switch; the other endings throw.
    switch (result.ending) {
        case Process::Ending::timedOut:
            throw Error(std::string(errorDomain), timedOutCode,
                        "adb did not finish in time and was stopped" + (said.empty() ? "" : ": " + said));
        case Process::Ending::signalled:
            throw Error(std::string(errorDomain), result.status,
                        said.empty() ? "adb was ended by signal " + std::to_string(result.status) : said);
        case Process::Ending::exited:
            if (result.status != 0)
                throw Error(std::string(errorDomain), result.status,
                            said.empty() ? "adb failed with exit status " + std::to_string(result.status) : said);
            break;
    }
    co_return text;
}

Task<std::vector<ConnectedDeviceItem>> ADBProcessManager::scanDevices() {
    std::string output;
    std::vector<std::string> arguments{std::string("devices"), std::string("-l")};
    try {
        output = co_await executeCommand(std::move(arguments));
    } catch (const std::exception& error) {
        // To the caller a failed scan looks the same as one without devices; the difference shows
        // only in the debug log.
        Log::debug("[ADBProcessManager] device scan failed: %s", error.what());
        co_return std::vector<ConnectedDeviceItem>{};
    }
    co_return parseDeviceList(output);
}

std::string ADBProcessManager::quotedOutput(std::string_view output, std::size_t limit) {
    std::string text = trimWhitespace(output);
    if (text.size() <= limit) return text;
    // With limit 2, "abéd" (5 bytes) starts at index 3, the second byte of "é"; the loop moves on
    // to 4 and the result is "…d". The mark is added on top of the limit.
    std::size_t start = text.size() - limit;
    // Not in the middle of a character.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "…" + text.substr(start);
}

std::vector<ConnectedDeviceItem> ADBProcessManager::parseDeviceList(std::string_view output) {
    std::vector<ConnectedDeviceItem> devices;
    for (std::string_view line : lines(output)) {
        line = trimBlanks(line);
        // Skips the heading and the "* daemon ..." lines that adb prints while starting its
        // server.
        if (line.empty() || line.starts_with("List of devices") || line.starts_with('*')) continue;
        const auto parts = pieces(line);
        // The second piece is the state, so "offline" and "unauthorized" devices are left out. A
        // line with a tab between serial and state is a single piece and is skipped as well.
        if (parts.size() < 2 || parts[1] != "device") continue;
        // Tested before adding: exactly 256 ready devices log nothing, the 257th logs once and
        // ends the loop.
        if (devices.size() == maxDevices) {
            Log::error("[ADBProcessManager] ⚠️ adb listed more than %zu devices; the rest are ignored", maxDevices);
            break;
        }
        const std::string serial(parts[0]);
        // Defaults for a line without model: or device:. "X1 device model:Pixel_7 device:panther"
        // gives the name "Pixel 7" and the code name "panther"; the bare state "device" has no
        // colon and so does not match "device:".
        std::string name = "Android Device";
        std::string codeName = serial;
        for (const auto piece : parts) {
            if (piece.starts_with("model:")) {
                name = std::string(piece.substr(6));
                for (auto& c : name)
                    if (c == '_') c = ' ';
            } else if (piece.starts_with("device:")) {
                codeName = std::string(piece.substr(7));
            }
        }
        // The prefix put before the serial here is what serialFromDeviceID takes off again. The
        // values after the name and code name are fixed, not read from adb.
        devices.emplace_back(std::string(DeviceIDPrefix::adb) + serial, name, codeName + " (ADB)", DevicePlatform::android,
                             DeviceConnectionState::online, true, std::nullopt, 0.0, 60.0, "1920 × 1080");
    }
    return devices;
}

std::string ADBProcessManager::serialFromDeviceID(std::string_view deviceID) {
    return std::string(DeviceIDPrefix::withoutAdb(deviceID));
}

Task<void> ADBProcessManager::forwardPort(std::string serial, std::uint16_t localPort, std::uint16_t remotePort) {
    std::vector<std::string> arguments{std::string("-s"), serialFromDeviceID(serial), std::string("forward"),
                                       "tcp:" + std::to_string(localPort), "tcp:" + std::to_string(remotePort)};
    (void)co_await executeCommand(std::move(arguments));
}

}  // namespace ulvano

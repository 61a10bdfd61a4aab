/*
 * Checks how ADBProcessManager finds an adb executable, runs it, words its failures and turns its
 * listing into devices. Most tests build a FakeAdb from a shell snippet, hand its path to the
 * manager as the only candidate, then compare the result or the recorded argument lists. Parsing,
 * quoting and the default search paths are called on the class itself, without starting a process.
 * A failed command surfaces as an Error through executeCommand and forwardPort, while scanDevices
 * turns the same failure into an empty list.
 */
#include "Core/Transport/ADB/ADBProcessManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>

#include "Core/Transport/FakeAdb.h"
#include "Core/Transport/TcpTestSupport.h"
#include "Platform/Log/Log.h"

using namespace std::chrono_literals;

namespace ulvano {
namespace {

using testing::FakeAdb;
using testing::ScopedEnvironment;
using testing::TempFolder;

using testing::failureOf;

// The code -1 lies outside the 0 to 255 range of exit statuses, so a missing tool can't be
// mistaken for one that ran and failed.
const Error kNotFound("ADBProcessManager", -1, "ADB executable not found. Please install Android Platform Tools.");

TEST(ADBProcessManager, WithoutAToolEveryCommandFailsAndTheScanIsEmpty) {
    ADBProcessManager adb({"/nonexistent/adb", "/nonexistent/platform-tools/adb"});
    EXPECT_EQ(adb.adbExecutablePath(), std::nullopt);
    EXPECT_EQ(failureOf(adb.executeCommand({"devices", "-l"})), kNotFound);
    EXPECT_TRUE(syncWait(adb.scanDevices()).empty());
}

// Three unusable candidates come before the two good ones: a missing path, a file written without
// the executable flag, and a directory. The directory matters because directories normally carry
// execute permission, so a permission check alone would accept it.
TEST(ADBProcessManager, TakesTheFirstExecutableFileInOrder) {
    TempFolder folder;
    const std::string plain = folder.write("plain", "#!/bin/sh\n");
    std::filesystem::create_directory(folder.path() / "folder");
    const std::string first = folder.write("first", "#!/bin/sh\n", true);
    const std::string second = folder.write("second", "#!/bin/sh\n", true);
    ADBProcessManager adb({"/nonexistent/adb", plain, (folder.path() / "folder").string(), first, second});
    EXPECT_EQ(adb.adbExecutablePath(), first);
}

TEST(ADBProcessManager, LooksInTheLinuxPlacesWithTheEnvironmentFirst) {
    ScopedEnvironment environment;
    environment.set("ADB", "/opt/tools/adb");
    environment.set("ANDROID_HOME", "/sdk/home");
    environment.set("ANDROID_SDK_ROOT", "/sdk/root");
    environment.set("HOME", "/home/tester");
    // Only absolute PATH entries count. The relative one and the empty one between the two colons
    // are dropped, which leaves /usr/local/sbin/adb and /bin/adb at the end of the list.
    environment.set("PATH", "/usr/local/sbin:relative/bin::/bin");
    EXPECT_EQ(ADBProcessManager::defaultAdbPaths(),
              (std::vector<std::string>{"/opt/tools/adb", "/usr/bin/adb", "/usr/local/bin/adb",
                                        "/sdk/home/platform-tools/adb", "/sdk/root/platform-tools/adb",
                                        "/home/tester/Android/Sdk/platform-tools/adb", "/usr/local/sbin/adb",
                                        "/bin/adb"}));
    // HOME stays set, so its SDK path remains. An unset variable must add nothing, not a stray
    // "/platform-tools/adb" built from an empty prefix.
    environment.unset("ADB");
    environment.unset("ANDROID_HOME");
    environment.unset("ANDROID_SDK_ROOT");
    environment.unset("PATH");
    EXPECT_EQ(ADBProcessManager::defaultAdbPaths(),
              (std::vector<std::string>{"/usr/bin/adb", "/usr/local/bin/adb",
                                        "/home/tester/Android/Sdk/platform-tools/adb"}));
}

TEST(ADBProcessManager, ReadsTheDeviceList) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::array<std::string, 3>> devices;  // id, name, modelName
    };
    // The name comes from "model:" with underscores turned into spaces, else "Android Device"; the
    // model name comes from "device:", else the serial, plus " (ADB)". Blanks around a line are
    // trimmed, yet a tab between serial and state doesn't separate them, so SER05 is not listed.
    // U+2028, U+0085 and the vertical tab end a line just as a newline does.
    const Case cases[] = {
        {"heading and an empty line", "List of devices attached\n\n", {}},
        {"fields after the state",
         "List of devices attached\nSER01   device product:p1 model:Model_X1 device:cx1 transport_id:3\n\n",
         {{"adb_SER01", "Model X1", "cx1 (ADB)"}}},
        {"serial and state only", "SER02 device\n", {{"adb_SER02", "Android Device", "SER02 (ADB)"}}},
        {"other states", "SER03 unauthorized usb:1-1 transport_id:4\nSER04 offline\nSER05\tdevice\n", {}},
        {"daemon messages",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\n", {}},
        {"carriage returns and blanks around",
         "List of devices attached\r\n\t SER06 device model:A_B_C \r\nSER07 device device:d7\r\n",
         {{"adb_SER06", "A B C", "SER06 (ADB)"}, {"adb_SER07", "Android Device", "d7 (ADB)"}}},
        {"a later field wins", "SER08 device model:One device:d1 model:Two device:d2\n",
         {{"adb_SER08", "Two", "d2 (ADB)"}}},
        {"other line separators", "SER09 device\xE2\x80\xA8SER10 device\xC2\x85SER11 device\x0B",
         {{"adb_SER09", "Android Device", "SER09 (ADB)"},
          {"adb_SER10", "Android Device", "SER10 (ADB)"},
          {"adb_SER11", "Android Device", "SER11 (ADB)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto devices = ADBProcessManager::parseDeviceList(c.output);
        // ASSERT leaves the test on a mismatch, which keeps the loop below from indexing past the
        // end of the expected rows.
        ASSERT_EQ(devices.size(), c.devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].id(), c.devices[i][0]);
            EXPECT_EQ(devices[i].name(), c.devices[i][1]);
            EXPECT_EQ(devices[i].modelName(), c.devices[i][2]);
        }
    }
}

TEST(ADBProcessManager, ScansThroughTheToolAndFillsEveryField) {
    // The doubled backslashes leave \n in the script, where the shell's printf turns it into a
    // line break.
    FakeAdb tool("printf 'List of devices attached\\nSER01   device product:p1 model:Model_X1 device:cx1 transport_id:3\\n\\n'");
    ADBProcessManager adb({tool.path()});
    const auto devices = syncWait(adb.scanDevices());
    EXPECT_EQ(tool.calls(), (std::vector<std::vector<std::string>>{{"devices", "-l"}}));
    ASSERT_EQ(devices.size(), 1u);
    const auto& device = devices[0];
    EXPECT_EQ(device.id(), "adb_SER01");
    EXPECT_EQ(device.name(), "Model X1");
    EXPECT_EQ(device.modelName(), "cx1 (ADB)");
    EXPECT_EQ(device.platform(), DevicePlatform::android);
    EXPECT_EQ(device.state(), DeviceConnectionState::online);
    EXPECT_TRUE(device.hasTouchSupport());
    // From here on the values have no source in the listing; they are the defaults a freshly
    // scanned device starts with.
    EXPECT_EQ(device.assignedSourceID(), std::nullopt);
    EXPECT_EQ(device.latencyMs(), 0);
    EXPECT_EQ(device.fps(), 60);
    EXPECT_EQ(device.targetResolution(), "1920 × 1080");
    EXPECT_EQ(device.nativeWidth(), std::nullopt);
    EXPECT_EQ(device.nativeHeight(), std::nullopt);
}

TEST(ADBProcessManager, OutputThatIsNotUtf8StillListsEveryDevice) {
    // Octal 351 is the byte E9, which can't stand before "_" in UTF-8. It becomes U+FFFD (EF BF
    // BD), the underscore still becomes a space, and the next line is read as usual.
    FakeAdb tool("printf 'List of devices attached\\nSER01 device model:Caf\\351_X\\nSER02 device\\n'");
    ADBProcessManager adb({tool.path()});
    const auto devices = syncWait(adb.scanDevices());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name(), "Caf\xEF\xBF\xBD X");
    EXPECT_EQ(devices[1].id(), "adb_SER02");
}

TEST(ADBProcessManager, ReturnsTheOutputUntrimmedAndFailsWithTheExitStatus) {
    // The failing branch writes its reason to stderr and a bare line break to stdout. The error
    // message holds the reason with the surrounding blanks removed, whereas successful output
    // keeps its spaces and newline.
    FakeAdb tool(R"(if [ "$1" = fail ]; then echo "error: no devices/emulators found" >&2; echo; exit 1; fi
printf '  fine \n')");
    ADBProcessManager adb({tool.path()});
    EXPECT_EQ(syncWait(adb.executeCommand({"ok"})), "  fine \n");
    EXPECT_EQ(failureOf(adb.executeCommand({"fail"})),
              Error("ADBProcessManager", 1, "error: no devices/emulators found"));
}

TEST(ADBProcessManager, AFailureQuotesOnlyTheLastKilobyteOfTheOutput) {
    FakeAdb tool("head -c 3000000 /dev/zero | tr '\\0' x; echo; echo 'error: the real reason'; exit 1");
    ADBProcessManager adb({tool.path()});
    const auto failure = failureOf(adb.executeCommand({"-s", "SER01", "forward", "tcp:8282", "tcp:8282"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 1);
    // The 3 extra bytes are the ellipsis U+2026 in UTF-8, put in front to show that the start was
    // cut off.
    EXPECT_LE(failure->message.size(), ADBProcessManager::maxQuotedOutput + 3);
    EXPECT_TRUE(failure->message.starts_with("\u2026x")) << failure->message.substr(0, 20);
    // The end is what gets kept, because the tool prints its reason last, after three million
    // filler bytes.
    EXPECT_TRUE(failure->message.ends_with("xxx\nerror: the real reason"));
}

TEST(ADBProcessManager, QuotedOutputIsCutAtACharacterBoundary) {
    EXPECT_EQ(ADBProcessManager::quotedOutput("  short\n"), "short");
    // "é" is two bytes: a cut through it moves on to the next character.
    EXPECT_EQ(ADBProcessManager::quotedOutput("ab\xC3\xA9" "cd", 4), "\u2026\xC3\xA9" "cd");
    // The text is six bytes, 61 62 C3 A9 63 64. Its last four start at C3 and keep the character
    // whole; its last three would start at A9, so only "cd" remains. The literal is split because
    // c and d are hex digits and would otherwise be read as part of the \xA9 escape.
    EXPECT_EQ(ADBProcessManager::quotedOutput("ab\xC3\xA9" "cd", 3), "\u2026cd");
}

TEST(ADBProcessManager, ADeviceFloodIsCutAtTheLimitAndLoggedOnce) {
    std::string output = "List of devices attached\n";
    for (int i = 0; i < 100000; ++i) output += "SER" + std::to_string(i) + " device product:p model:M\n";
    // The capture has to exist before the parse, or the warning would be missed.
    Log::Capture log;
    const auto devices = ADBProcessManager::parseDeviceList(output);
    ASSERT_EQ(devices.size(), ADBProcessManager::maxDevices);
    // Serials count from 0, so with 256 devices kept the last one is SER255: the first devices
    // stay and the rest are dropped.
    EXPECT_EQ(devices.back().id(), "adb_SER255");
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) warnings += line.find("more than 256 devices") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

// The script prints a valid device line before it exits with 3, so the exit status outweighs
// output that could be parsed.
TEST(ADBProcessManager, AFailingScanIsAnEmptyList) {
    FakeAdb tool("echo 'List of devices attached'; echo 'SER01 device'; exit 3");
    ADBProcessManager adb({tool.path()});
    EXPECT_TRUE(syncWait(adb.scanDevices()).empty());
}

TEST(ADBProcessManager, AHungToolIsStoppedAfterItsTimeLimit) {
    FakeAdb tool("echo waiting; sleep 30");
    // The second argument is the time limit for a command. The scan below runs into it as well, so
    // the test waits it out twice.
    ADBProcessManager adb({tool.path()}, 200ms);
    const auto failure = failureOf(adb.executeCommand({"devices", "-l"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, "ADBProcessManager");
    EXPECT_EQ(failure->code, ADBProcessManager::timedOutCode);
    EXPECT_TRUE(syncWait(adb.scanDevices()).empty());
}

// For an exit status or a signal, the tool's output replaces the generic text; for a timeout it is
// appended after a colon. Output of blanks alone counts as none, so "echo ' '; exit 4" falls back
// to the exit status. A signal's number becomes the code, 15 for SIGTERM.
TEST(ADBProcessManager, EveryFailureSaysWhatHappened) {
    struct Case {
        const char* body;
        Error failure;
    } cases[] = {
        {"sleep 30", Error("ADBProcessManager", ADBProcessManager::timedOutCode,
                           "adb did not finish in time and was stopped")},
        {"echo waiting for device; sleep 30", Error("ADBProcessManager", ADBProcessManager::timedOutCode,
                                                    "adb did not finish in time and was stopped: waiting for device")},
        {"exit 3", Error("ADBProcessManager", 3, "adb failed with exit status 3")},
        {"echo ' '; exit 4", Error("ADBProcessManager", 4, "adb failed with exit status 4")},
        {"kill -TERM $$", Error("ADBProcessManager", SIGTERM, "adb was ended by signal 15")},
        {"echo 'error: closed'; kill -TERM $$", Error("ADBProcessManager", SIGTERM, "error: closed")},
    };
    for (const auto& c : cases) {
        FakeAdb tool(c.body);
        // The limit also applies to the scripts that end by themselves, so it must leave them
        // enough time to start and exit.
        ADBProcessManager adb({tool.path()}, 300ms);
        EXPECT_EQ(failureOf(adb.executeCommand({"-s", "SER01", "forward", "tcp:8282", "tcp:8282"})), c.failure)
            << c.body;
    }
}

TEST(ADBProcessManager, AToolThatCannotStartFailsWithThePlatformError) {
    TempFolder folder;
    // The file exists and is executable, so the lookup accepts it. Starting it then fails with
    // ENOENT because its interpreter is missing, and that errno is reported in place of an exit
    // status.
    const std::string broken = folder.write("adb", "#!/nonexistent/interpreter\n", true);
    ADBProcessManager adb({broken});
    EXPECT_EQ(failureOf(adb.executeCommand({"devices"})), Error::posix(ENOENT));
}

TEST(ADBProcessManager, ForwardsWithTheSerialOfADeviceID) {
    struct Case {
        std::string given, serial;
    };
    // Only one "adb_" at the very start is removed: "adb_X_adb_Y" keeps its second one, and
    // "my_adb_phone" is passed on unchanged.
    const Case cases[] = {
        {"adb_SER01", "SER01"},
        {"SER01", "SER01"},
        {"adb_X_adb_Y", "X_adb_Y"},
        {"my_adb_phone", "my_adb_phone"},
    };
    for (const auto& c : cases) {
        FakeAdb tool("true");
        ADBProcessManager adb({tool.path()});
        syncWait(adb.forwardPort(c.given, 8282, 8282));
        EXPECT_EQ(tool.calls(), (std::vector<std::vector<std::string>>{
                                    {"-s", c.serial, "forward", "tcp:8282", "tcp:8282"}}))
            << c.given;
    }
}

TEST(ADBProcessManager, ForwardPassesAFailureOn) {
    FakeAdb tool("echo \"adb: error: device 'SER09' not found\" >&2; exit 1");
    ADBProcessManager adb({tool.path()});
    EXPECT_EQ(failureOf(adb.forwardPort("adb_SER09", 40000, 8282)),
              Error("ADBProcessManager", 1, "adb: error: device 'SER09' not found"));
}

// Debian's own adb, with no phone attached: its server on a port of its own and a home folder
// of its own, stopped afterwards.
TEST(ADBProcessManager, TheRealToolWithNoPhoneListsNoDevice) {
    if (::access("/usr/bin/adb", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/adb";
    TempFolder home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    environment.set("TMPDIR", home.path().string());
    // An unused port keeps this test away from an adb server that may already be running on the
    // machine, which the kill-server at the end would otherwise stop.
    environment.set("ANDROID_ADB_SERVER_PORT", std::to_string(testing::TcpLoopbackPeer::unusedPort()));
    ADBProcessManager adb({"/usr/bin/adb"});
    EXPECT_EQ(adb.adbExecutablePath(), "/usr/bin/adb");
    const std::string output = syncWait(adb.executeCommand({"devices", "-l"}));
    // A search rather than an equality check, since the first command also starts the server and
    // adb may print daemon messages around the heading.
    EXPECT_NE(output.find("List of devices attached"), std::string::npos) << output;
    EXPECT_TRUE(syncWait(adb.scanDevices()).empty());
    // No failure means the server was told to stop. This has to run while the environment is still
    // set, because adb takes the port of the server from it.
    EXPECT_EQ(failureOf(adb.executeCommand({"kill-server"})), std::nullopt);
}

}  // namespace
}  // namespace ulvano

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Process/Process.h"
#include "Support/TempFolder.h"
#include "Unprivileged.h"

using namespace ulvano;
namespace fs = std::filesystem;

namespace {

class DefaultsStoreTest : public ::testing::Test {
protected:

    void writeRaw(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }
    static std::string readRaw(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<fs::path> folderEntries() const {
        std::vector<fs::path> result;
        for (const auto& entry : fs::directory_iterator(file_.parent_path())) result.push_back(entry.path());
        return result;
    }

    ulvano::testing::TempFolder folder_{"ulvano-defaults"};
    fs::path dir_ = folder_.path();
    fs::path file_ = dir_ / "ulvano" / "defaults.json";
};

TEST_F(DefaultsStoreTest, MissingFileLoadsEmptyAndWritesNothing) {
    DefaultsStore store(file_);
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DefaultsStoreTest, EveryAssignmentIsInTheFileOnceTheStoreIsGone) {
    {
        DefaultsStore store(file_);
        store.setString("text", "1920 × 1080");
        store.setNumber("number", 12.5);
        store.setInteger("integer", 120);
        store.setBoolean("flag", true);
        store.setValue("list", nlohmann::json::array({1, 2}));
        store.setString("gone", "x");
        store.remove("gone");
    }
    DefaultsStore reloaded(file_);
    EXPECT_EQ(reloaded.string("text"), "1920 × 1080");
    EXPECT_EQ(reloaded.number("number"), 12.5);
    EXPECT_EQ(reloaded.integer("integer"), 120);
    EXPECT_EQ(reloaded.boolean("flag"), true);
    EXPECT_EQ(reloaded.value("list"), nlohmann::json::array({1, 2}));
    EXPECT_FALSE(reloaded.contains("gone"));
    // Only the document itself: no temporary file is left behind.
    EXPECT_EQ(folderEntries(), std::vector<fs::path>{file_});
}

TEST_F(DefaultsStoreTest, TypedReadsRefuseOtherTypes) {
    writeRaw(R"({"s": "60", "i": 60, "f": 60.0, "half": 60.5, "b": true, "big": 1e30})");
    DefaultsStore store(file_);
    EXPECT_EQ(store.string("i"), std::nullopt);
    EXPECT_EQ(store.number("s"), std::nullopt);
    EXPECT_EQ(store.integer("s"), std::nullopt);
    EXPECT_EQ(store.integer("f"), 60);
    EXPECT_EQ(store.integer("half"), std::nullopt);
    EXPECT_EQ(store.integer("big"), std::nullopt);
    EXPECT_EQ(store.boolean("i"), std::nullopt);
    EXPECT_EQ(store.boolean("b"), true);
    EXPECT_EQ(store.number("missing"), std::nullopt);
}

TEST_F(DefaultsStoreTest, KeysNobodyReadsSurviveOtherWrites) {
    writeRaw(R"({"someone.else": {"nested": [1, "two"]}, "refused": "bogus"})");
    DefaultsStore store(file_);
    store.setInteger("mine", 1);
    store.flush();
    const auto written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["someone.else"], nlohmann::json::parse(R"({"nested": [1, "two"]})"));
    EXPECT_EQ(written["refused"], "bogus");
    EXPECT_EQ(written["mine"], 1);
}

TEST_F(DefaultsStoreTest, UnreadableDocumentIsKeptAsideNotOverwritten) {
    for (const std::string& text : {std::string("{\"a\": 1,"), std::string("[1, 2]"), std::string("\"text\"")}) {
        SCOPED_TRACE(text);
        fs::remove_all(file_.parent_path());
        writeRaw(text);
        Log::Capture log;
        DefaultsStore store(file_);
        EXPECT_FALSE(store.contains("a"));
        EXPECT_FALSE(fs::exists(file_));
        const auto entries = folderEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].filename().string().rfind("defaults.json.corrupt-", 0), 0u);
        EXPECT_EQ(readRaw(entries[0]), text);
        EXPECT_TRUE(log.contains("defaults are used")) << (log.lines().empty() ? "" : log.lines().back());

        store.setInteger("a", 2);
        store.flush();
        EXPECT_EQ(nlohmann::json::parse(readRaw(file_))["a"], 2);
        EXPECT_EQ(readRaw(entries[0]), text);
    }
}

// Text that is not UTF-8 cannot be written as JSON. Assigned, it is refused on its own, with
// the cause on standard error, and every other setting is still written.
TEST_F(DefaultsStoreTest, AValueThatIsNotUtf8IsRefusedAndTheRestIsStillWritten) {
    DefaultsStore store(file_);
    store.setString("path", "/media/ok.png");
    Log::Capture log;
    store.setString("path", "/media/\xFF\xFE.png");
    store.setValue("library", nlohmann::json::array({{{"path", "/media/\xFF.mov"}}}));
    store.setString("theme", "Light");
    store.flush();
    EXPECT_TRUE(log.contains("path")) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_TRUE(log.contains("UTF-8"));
    EXPECT_EQ(store.string("path"), "/media/ok.png");
    EXPECT_FALSE(store.contains("library"));
    const auto written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["theme"], "Light");
    EXPECT_EQ(written["path"], "/media/ok.png");
}

// A document that is sound but for a few bytes that are not UTF-8 keeps everything else: the
// bad bytes read as U+FFFD, and the file as it was is copied aside, not lost.
TEST_F(DefaultsStoreTest, BytesThatAreNotUtf8InASoundDocumentCostOnlyThemselves) {
    const std::string text = "{\"theme\": \"Light\", \"name\": \"caf\xE9\", \"rate\": 40}";
    writeRaw(text);
    Log::Capture log;
    DefaultsStore store(file_);
    EXPECT_EQ(store.string("theme"), "Light");
    EXPECT_EQ(store.number("rate"), 40);
    EXPECT_EQ(store.string("name"), "caf\xEF\xBF\xBD");
    EXPECT_TRUE(log.contains("not UTF-8"));
    // Loading writes nothing over the document; the copy aside holds it byte for byte.
    EXPECT_EQ(readRaw(file_), text);
    fs::path aside;
    for (const auto& entry : folderEntries())
        if (entry.filename().string().rfind("defaults.json.corrupt-", 0) == 0) aside = entry;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readRaw(aside), text);

    store.setInteger("rate", 50);
    store.flush();
    const auto written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["theme"], "Light");
    EXPECT_EQ(written["rate"], 50);
}

TEST_F(DefaultsStoreTest, NonFiniteNumbersAreRefusedAndTheStoredValueStays) {
    DefaultsStore store(file_);
    store.setNumber("rate", 15);
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        Log::Capture log;
        EXPECT_FALSE(store.setNumber("rate", bad));
        EXPECT_TRUE(log.contains("rate"));
        EXPECT_EQ(store.number("rate"), 15);
    }
    store.flush();
    EXPECT_EQ(DefaultsStore(file_).number("rate"), 15);
}

TEST_F(DefaultsStoreTest, OneInstancePerFileSharedByEveryWriter) {
    auto a = DefaultsStore::forFile(file_);
    auto b = DefaultsStore::forFile(file_.parent_path() / "." / "defaults.json");
    EXPECT_EQ(a, b);
    a->setString("one", "1");
    b->setString("two", "2");
    a->flush();
    const auto written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["one"], "1");
    EXPECT_EQ(written["two"], "2");
    EXPECT_NE(DefaultsStore::forFile(dir_ / "other.json"), a);
}

TEST_F(DefaultsStoreTest, ConcurrentWritersKeepEachOthersKeys) {
    auto store = DefaultsStore::forFile(file_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) store->setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& thread : threads) thread.join();
    store->flush();
    DefaultsStore reloaded(file_);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i) EXPECT_EQ(reloaded.integer("k" + std::to_string(t) + "_" + std::to_string(i)), i);
}

TEST_F(DefaultsStoreTest, StandardPathFollowsXdgConfigHome) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(DefaultsStore::standardPath(), dir_ / "ulvano" / "defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    ::setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(DefaultsStore::standardPath(), dir_ / ".config" / "ulvano" / "defaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultsStore::standardPath(), dir_ / ".config" / "ulvano" / "defaults.json");

    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

// Started without HOME (a service, `env -i`), the settings still go to the user's own home, as
// the password database names it, never to a folder at the file system's root.
TEST_F(DefaultsStoreTest, WithoutHomeTheSettingsGoToTheHomeThePasswordDatabaseNames) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path expected = fs::path(entry->pw_dir) / ".config" / "ulvano" / "defaults.json";

    ::unsetenv("XDG_CONFIG_HOME");
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        if (home)
            ::setenv("HOME", home, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(DefaultsStore::standardPath(), expected);
    }

    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

// Arrays nested `depth` deep under one key of the document.
std::string nestedDocument(int depth) {
    return "{\"deep\": " + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
}

TEST_F(DefaultsStoreTest, ValuesNestedDeeperThanTheLimitAreKeptAsideAtLoad) {
    struct Case {
        std::string text;
        bool refused;
    };
    const std::vector<Case> cases = {
        {nestedDocument(DefaultsStore::maximumNesting), false},
        {nestedDocument(DefaultsStore::maximumNesting + 1), true},
        {nestedDocument(300000), true},
        // Brackets inside strings are text, not nesting.
        {"{\"text\": \"" + std::string(100000, '[') + "\\\"]\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        fs::remove_all(file_.parent_path());
        writeRaw(c.text);
        ::testing::internal::CaptureStderr();
        DefaultsStore store(file_);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.contains("deep") || store.contains("text"), !c.refused);
        EXPECT_EQ(fs::exists(file_), !c.refused);
        if (c.refused) {
            // Kept aside untouched, and the user hears of it on standard error too.
            const auto entries = folderEntries();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(readRaw(entries[0]), c.text);
            EXPECT_NE(stderrText.find("kept aside"), std::string::npos) << stderrText;
            store.setInteger("fresh", 1);
            store.flush();
            EXPECT_EQ(nlohmann::json::parse(readRaw(file_))["fresh"], 1);
        }
    }
}

TEST_F(DefaultsStoreTest, AssignedValuesNestedTooDeepAreRefused) {
    DefaultsStore store(file_);
    nlohmann::json deep = 1;
    for (int i = 0; i < DefaultsStore::maximumNesting; ++i) deep = nlohmann::json::array({deep});
    store.setValue("ok", deep);
    EXPECT_TRUE(store.contains("ok"));
    store.setValue("deep", nlohmann::json::array({deep}));
    EXPECT_FALSE(store.contains("deep"));
}

// Takes away this thread's right to read root's files while it lives (root reads anything
// otherwise); other threads keep theirs.
class ScopedUnprivilegedFiles {
public:
    ScopedUnprivilegedFiles() {
        if (::geteuid() == 0) previous_ = ::setfsuid(65534);
    }
    ~ScopedUnprivilegedFiles() {
        if (previous_ >= 0) ::setfsuid(static_cast<uid_t>(previous_));
    }

private:
    int previous_ = -1;
};

// While the file cannot be read, nothing is written over it (the changes wait for it).
TEST_F(DefaultsStoreTest, ADocumentThatCannotBeReadIsNeverWrittenOver) {
    const std::string stored = R"({"com.ulvano.pref.jpeg_quality": 42})";
    writeRaw(stored);
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
    std::string stderrText;
    {
        ulvano::testing::ScopedUnprivilegedProcess unprivileged({dir_, file_.parent_path()});
        if (!ulvano::testing::ScopedUnprivilegedProcess::filesCanBeOutOfReach())
            GTEST_SKIP() << "this process reads files with mode 000";
        ::testing::internal::CaptureStderr();
        auto store = std::make_unique<DefaultsStore>(file_);
        EXPECT_FALSE(store->contains("com.ulvano.pref.jpeg_quality"));
        // The session goes on with what it is given, in memory.
        store->setNumber("com.ulvano.pref.jpeg_quality", 90);
        store->setNumber("com.ulvano.pref.target_bitrate_mbps", 20);
        EXPECT_EQ(store->number("com.ulvano.pref.jpeg_quality"), 90);
        store.reset();
        stderrText = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(stderrText.find("Cannot read"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("Cannot write"), std::string::npos) << stderrText;

    ::chmod(file_.c_str(), 0600);
    EXPECT_EQ(readRaw(file_), stored);
    EXPECT_EQ(folderEntries(), std::vector<fs::path>{file_});
}

TEST_F(DefaultsStoreTest, WritesReachTheDiskWithoutAFlushAndTheNewestDocumentWins) {
    auto store = DefaultsStore::forFile(file_);
    for (int i = 0; i <= 200; ++i) {
        store->setInteger("slider", i);
        // A read right after an assignment sees it, whatever the disk holds.
        ASSERT_EQ(store->integer("slider"), i);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::int64_t> onDisk;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file_)) {
            const auto parsed = nlohmann::json::parse(readRaw(file_), nullptr, false);
            if (parsed.is_object() && parsed.contains("slider")) onDisk = parsed["slider"].get<std::int64_t>();
            if (onDisk == 200) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(onDisk, 200);
    // A write that began before the last assignment may have stored it already while the one
    // after it still runs: once that one is done, nothing but the file is left.
    store->flush();
    EXPECT_EQ(folderEntries(), std::vector<fs::path>{file_});
}

TEST_F(DefaultsStoreTest, FlushAllWritesEveryLiveStore) {
    auto first = DefaultsStore::forFile(file_);
    auto second = DefaultsStore::forFile(dir_ / "other.json");
    first->setString("a", "1");
    second->setString("b", "2");
    DefaultsStore::flushAll();
    EXPECT_EQ(nlohmann::json::parse(readRaw(file_))["a"], "1");
    EXPECT_EQ(nlohmann::json::parse(readRaw(dir_ / "other.json"))["b"], "2");
}

// A config folder that cannot be made is reported with its real cause, once, however many
// changes fail to be written for it.
TEST_F(DefaultsStoreTest, AnUnwritableConfigFolderIsReportedOnceWithItsCause) {
    // Reachable, but no folder can be made in it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const fs::path file = locked / "ulvano" / "defaults.json";
    Log::Capture log;
    std::unique_ptr<DefaultsStore> store;
    {
        // The writer thread is made here and keeps this thread's file rights.
        ScopedUnprivilegedFiles unprivileged;
        store = std::make_unique<DefaultsStore>(file);
    }
    for (const int rate : {30, 60, 120}) {
        store->setInteger("com.ulvano.pref.target_frame_rate", rate);
        store->flush();
    }
    EXPECT_EQ(store->integer("com.ulvano.pref.target_frame_rate"), 120);
    store.reset();
    std::vector<std::string> failures;
    for (const auto& line : log.lines())
        if (line.find("Cannot write") != std::string::npos) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << (failures.empty() ? "" : failures.back());
    EXPECT_NE(failures[0].find("Permission denied"), std::string::npos) << failures[0];
    EXPECT_EQ(failures[0].find("No such file or directory"), std::string::npos) << failures[0];
    ::chmod(locked.c_str(), 0755);
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// Two running copies (one per display) on one settings file: each write stores only the keys
// its copy changed, on top of what the other stored.
TEST_F(DefaultsStoreTest, TwoStoresOnOneFileKeepEachOthersKeys) {
    ScopedManualMainQueue mainQueue;
    DefaultsStore a(file_);
    DefaultsStore b(file_);
    std::vector<std::string> heardByB;
    const auto subscription =
        b.otherCopyChanges().subscribe([&](const std::vector<std::string>& keys) {
            heardByB.insert(heardByB.end(), keys.begin(), keys.end());
        });

    a.setString("com.ulvano.theme_mode", "Light");
    a.flush();
    b.setString("com.ulvano.pref.close_window_action", "Ask Every Time");
    b.flush();
    auto written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["com.ulvano.theme_mode"], "Light");
    EXPECT_EQ(written["com.ulvano.pref.close_window_action"], "Ask Every Time");

    a.setString("com.ulvano.theme_mode", "Dark");
    a.flush();
    written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["com.ulvano.theme_mode"], "Dark");
    EXPECT_EQ(written["com.ulvano.pref.close_window_action"], "Ask Every Time");
    // Writing, A took what B stored.
    EXPECT_EQ(a.string("com.ulvano.pref.close_window_action"), "Ask Every Time");

    // B sees A's change without writing anything itself, and is told of it on the main queue.
    EXPECT_TRUE(mainQueue->runUntil(
        [&] {
            return b.string("com.ulvano.theme_mode") == "Dark" &&
                   std::count(heardByB.begin(), heardByB.end(), "com.ulvano.theme_mode") > 0;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(b.string("com.ulvano.pref.close_window_action"), "Ask Every Time");
    EXPECT_EQ(std::count(heardByB.begin(), heardByB.end(), "com.ulvano.pref.close_window_action"), 0);

    // A key another copy removes goes here too; a change not yet written here wins.
    b.setString("com.ulvano.theme_mode", "System");
    a.remove("com.ulvano.pref.close_window_action");
    a.flush();
    b.flush();
    EXPECT_TRUE(mainQueue->runUntil([&] { return !b.contains("com.ulvano.pref.close_window_action"); },
                                    std::chrono::seconds(20)));
    EXPECT_EQ(b.string("com.ulvano.theme_mode"), "System");
    written = nlohmann::json::parse(readRaw(file_));
    EXPECT_EQ(written["com.ulvano.theme_mode"], "System");
    EXPECT_FALSE(written.contains("com.ulvano.pref.close_window_action"));
}

// Several processes writing different keys at the same time, each write on its own: no key is
// lost.
TEST_F(DefaultsStoreTest, ProcessesWritingAtOnceLoseNoKey) {
    constexpr int kProcesses = 3;
    constexpr int kKeys = 150;
    fs::create_directories(file_.parent_path());
    std::vector<std::thread> runners;
    std::vector<Process::Result> results(kProcesses);
    for (int p = 0; p < kProcesses; ++p)
        runners.emplace_back([&, p] {
            Process::Options options;
            options.timeLimit = std::chrono::seconds(120);
            results[static_cast<size_t>(p)] =
                Process::run(ULVANO_DEFAULTS_WRITER_PATH,
                             {file_.string(), "copy" + std::to_string(p) + ".", std::to_string(kKeys)}, options);
        });
    for (auto& runner : runners) runner.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.ending, Process::Ending::exited);
        EXPECT_EQ(result.status, 0) << std::string(result.output.begin(), result.output.end());
    }
    const auto written = nlohmann::json::parse(readRaw(file_));
    int lost = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kKeys; ++i)
            if (written.value("copy" + std::to_string(p) + "." + std::to_string(i), -1) != i) ++lost;
    EXPECT_EQ(lost, 0);
}

// `{"library": [[...[0, 0, ...]...]]}`: `elements` zeros `depth` arrays deep. Its indented form
// is many times its compact one.
std::string deeplyIndentedDocument(int depth, size_t elements) {
    std::string text = "{\"library\":" + std::string(static_cast<size_t>(depth), '[');
    text.reserve(text.size() + elements * 2 + static_cast<size_t>(depth) + 2);
    for (size_t i = 0; i < elements; ++i) text += i == 0 ? "0" : ",0";
    return text + std::string(static_cast<size_t>(depth), ']') + "}";
}

// A document that loads compact but whose indented form is past the limit is written compact,
// so the next start reads it again.
TEST_F(DefaultsStoreTest, ADocumentTooLargeIndentedIsWrittenCompactAndLoadsAgain) {
    constexpr int kDepth = 30;
    constexpr size_t kElements = 1200000;
    // Indented, each zero is on a line of its own behind two blanks per level.
    static_assert(kElements * 2 * (kDepth + 1) > DefaultsStore::maximumDocumentBytes);
    writeRaw(deeplyIndentedDocument(kDepth, kElements));
    {
        DefaultsStore store(file_);
        ASSERT_TRUE(store.contains("library"));
        store.setString("com.ulvano.theme_mode", "Light");
    }
    EXPECT_LE(fs::file_size(file_), DefaultsStore::maximumDocumentBytes);
    DefaultsStore reloaded(file_);
    EXPECT_EQ(reloaded.string("com.ulvano.theme_mode"), "Light");
    auto library = reloaded.value("library");
    ASSERT_TRUE(library);
    const nlohmann::json* inner = &*library;
    for (int level = 1; level < kDepth; ++level) {
        ASSERT_TRUE(inner->is_array() && inner->size() == 1u);
        inner = &(*inner)[0];
    }
    EXPECT_EQ(inner->size(), kElements);
    for (const auto& entry : folderEntries()) EXPECT_EQ(entry, file_) << "nothing was set aside";
}

// The same at a smaller limit, where a document's growth is cheap to follow: up to the limit the
// document is indented, past it compact, and a change that would take even the compact form past
// it is refused with the stored file and the stored value untouched; a smaller change still goes.
TEST_F(DefaultsStoreTest, AChangeThatWouldMakeTheDocumentTooLargeIsRefused) {
    constexpr std::uintmax_t kLimit = 1u << 20;
    const auto list = [](size_t count) { return nlohmann::json(std::vector<int>(count, 7)); };
    {
        DefaultsStore store(file_, kLimit);
        ASSERT_TRUE(store.setValue("library", list(1000)));
        store.flush();
        EXPECT_NE(readRaw(file_).find("\n    7"), std::string::npos) << "small: indented";
        // About 0.8 MiB compact, 2.6 MiB indented.
        ASSERT_TRUE(store.setValue("library", list(400000)));
        store.setString("com.ulvano.theme_mode", "Light");
    }
    EXPECT_EQ(readRaw(file_).find("\n    7"), std::string::npos) << "large: compact";
    const std::string stored = readRaw(file_);
    const auto modified = fs::last_write_time(file_);

    DefaultsStore store(file_, kLimit);
    Log::Capture log;
    EXPECT_FALSE(store.setValue("more", list(150000)));
    EXPECT_FALSE(store.setValue("library", list(600000)));
    store.remove("nothing");
    store.flush();
    EXPECT_TRUE(log.contains("Refused to store the value of more")) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_FALSE(store.contains("more"));
    EXPECT_EQ(store.value("library")->size(), 400000u);
    EXPECT_EQ(readRaw(file_), stored);

    EXPECT_TRUE(store.setValue("library", list(16)));
    EXPECT_TRUE(store.setValue("more", list(150000)));
    store.flush();
    EXPECT_NE(fs::last_write_time(file_), modified);
    DefaultsStore reloaded(file_, kLimit);
    EXPECT_EQ(reloaded.value("more")->size(), 150000u);
    EXPECT_EQ(reloaded.string("com.ulvano.theme_mode"), "Light");
}

// Each copy's values fit, but not together: the write that would pass the limit leaves out the
// keys that grow the document, and the file stays one the store reads.
TEST_F(DefaultsStoreTest, TwoStoresTogetherNeverWriteADocumentTooLargeToRead) {
    constexpr std::uintmax_t kLimit = 1u << 20;
    const std::string share(kLimit / 2 + 1000, 's');
    DefaultsStore a(file_, kLimit);
    DefaultsStore b(file_, kLimit);
    b.setString("com.ulvano.theme_mode", "Light");
    b.flush();
    ASSERT_TRUE(a.setValue("a", share));
    a.flush();
    Log::Capture log;
    b.setValue("b", share);
    b.flush();
    EXPECT_TRUE(log.contains("Refused to store")) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_FALSE(b.contains("b"));
    EXPECT_LE(fs::file_size(file_), kLimit);
    DefaultsStore reloaded(file_, kLimit);
    EXPECT_EQ(reloaded.string("a"), share);
    EXPECT_FALSE(reloaded.contains("b"));
    EXPECT_EQ(reloaded.string("com.ulvano.theme_mode"), "Light");
}

}  // namespace

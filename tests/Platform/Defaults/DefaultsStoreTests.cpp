#include <gtest/gtest.h>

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
#include "Platform/Log/Log.h"
#include "Support/TempFolder.h"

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

TEST_F(DefaultsStoreTest, ADocumentThatCannotBeReadIsNeverWrittenOver) {
    const std::string stored = R"({"com.ulvano.pref.jpeg_quality": 42})";
    writeRaw(stored);
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
    std::unique_ptr<DefaultsStore> store;
    ::testing::internal::CaptureStderr();
    {
        ScopedUnprivilegedFiles unprivileged;
        store = std::make_unique<DefaultsStore>(file_);
    }
    EXPECT_FALSE(store->isWritable());
    EXPECT_FALSE(store->contains("com.ulvano.pref.jpeg_quality"));
    // The session goes on with what it is given, in memory only.
    store->setNumber("com.ulvano.pref.jpeg_quality", 90);
    store->setNumber("com.ulvano.pref.target_bitrate_mbps", 20);
    EXPECT_EQ(store->number("com.ulvano.pref.jpeg_quality"), 90);
    store.reset();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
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

}  // namespace

// The watch of the settings folder on its own, on a serial queue as the store runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Defaults/FolderWatch.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "SettingsTestSupport.h"
#include "Support/TempFolder.h"

using namespace ulvano;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ulvano::testing::eventually;
using ulvano::testing::readRaw;

// What the watch said, gathered from the queue's thread.
struct Heard {
    std::mutex mutex;
    bool document = false;
    bool folderLost = false;
    std::set<std::string> others;
    int watching = 0;

    bool check(const std::function<bool(const Heard&)>& test) {
        std::lock_guard lock(mutex);
        return test(*this);
    }
};

class FolderWatchTest : public ::testing::Test {
protected:
    void start() {
        queue_.sync([this] {
            watch_ = std::make_unique<FolderWatch>(
                queue_, dir_, "defaults.json",
                [this](const FolderWatch::Events& events) {
                    std::lock_guard lock(heard_.mutex);
                    heard_.document |= events.document;
                    heard_.folderLost |= events.folderLost;
                    heard_.others.insert(events.others.begin(), events.others.end());
                },
                [this] {
                    std::lock_guard lock(heard_.mutex);
                    ++heard_.watching;
                });
            ASSERT_TRUE(watch_->start());
        });
    }
    void TearDown() override {
        queue_.sync([this] { watch_.reset(); });
    }

    ulvano::testing::TempFolder folder_{"ulvano-folder-watch"};
    fs::path dir_ = folder_.path() / "ulvano";
    Heard heard_;
    SerialQueue queue_{"folder-watch-test"};
    std::unique_ptr<FolderWatch> watch_;
};

TEST_F(FolderWatchTest, TellsTheDocumentFromOtherNames) {
    fs::create_directories(dir_);
    start();
    EXPECT_EQ(heard_.check([](const Heard& h) { return h.watching; }), 1);
    std::ofstream(dir_ / "defaults.json.Xy12ab") << "{}";
    EXPECT_TRUE(eventually([&] {
        return heard_.check([](const Heard& h) { return h.others.contains("defaults.json.Xy12ab"); });
    }));
    EXPECT_FALSE(heard_.check([](const Heard& h) { return h.document; }));
    fs::rename(dir_ / "defaults.json.Xy12ab", dir_ / "defaults.json");
    EXPECT_TRUE(eventually([&] { return heard_.check([](const Heard& h) { return h.document; }); }));
}

// A folder that is not there yet is watched once it is made; one removed is said, and watched
// again once it is back.
TEST_F(FolderWatchTest, AFolderMadeLaterOrMadeAgainIsWatched) {
    start();
    EXPECT_FALSE(queue_.sync([this] { return watch_->watching(); }));
    fs::create_directories(dir_);
    EXPECT_TRUE(eventually([&] { return heard_.check([](const Heard& h) { return h.watching == 1; }); }));

    fs::remove_all(dir_);
    EXPECT_TRUE(eventually([&] { return heard_.check([](const Heard& h) { return h.folderLost; }); }));
    fs::create_directories(dir_);
    // As after a write that made it again: looked for at once.
    queue_.sync([this] { watch_->lookAgain(); });
    EXPECT_TRUE(eventually([&] { return heard_.check([](const Heard& h) { return h.watching == 2; }); }));
    std::ofstream(dir_ / "defaults.json") << "{}";
    EXPECT_TRUE(eventually([&] { return heard_.check([](const Heard& h) { return h.document; }); }));
}

}  // namespace

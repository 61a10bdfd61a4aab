// The settings file on its own: read without waiting, atomic write, the folder's lock and the
// leftovers of writes that were cut off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Defaults/SettingsFile.h"
#include "SettingsTestSupport.h"
#include "Support/TempFolder.h"

using namespace ulvano;
namespace fs = std::filesystem;

namespace {

using ulvano::testing::eventually;
using ulvano::testing::readRaw;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

class SettingsFileTest : public ::testing::Test {
protected:
    ulvano::testing::TempFolder folder_{"ulvano-settings-file"};
    fs::path dir_ = folder_.path() / "ulvano";
    SettingsFile file_{dir_ / "defaults.json"};
};

// What is not a regular file is refused before it is opened: a named pipe never holds the read.
TEST_F(SettingsFileTest, ReadsARegularFileOnlyAndWithinTheLimit) {
    EXPECT_EQ(file_.read(100).error, ENOENT);
    std::string failure;
    ASSERT_TRUE(file_.makeFolder(failure)) << failure;
    ASSERT_EQ(::mkfifo(file_.path().c_str(), 0600), 0);
    EXPECT_EQ(file_.read(100).error, SettingsFile::notRegularFile);
    fs::remove(file_.path());
    fs::create_directory(file_.path());
    EXPECT_EQ(file_.read(100).error, SettingsFile::notRegularFile);
    fs::remove(file_.path());

    std::ofstream(file_.path()) << R"({"a": 1})";
    const auto read = file_.read(100);
    ASSERT_TRUE(read.text);
    EXPECT_EQ(*read.text, R"({"a": 1})");
    EXPECT_EQ(file_.identity(), read.identity);
    EXPECT_EQ(file_.read(4).error, EFBIG);
}

// The new text replaces the old whole, and no temporary file stays; the identity written is the
// file's, until another write replaces it.
TEST_F(SettingsFileTest, AWriteReplacesTheDocumentWhole) {
    std::string failure;
    ASSERT_TRUE(file_.makeFolder(failure)) << failure;
    std::ofstream(file_.path()) << "old";
    const auto before = file_.identity();
    const auto written = file_.write("{}\n");
    ASSERT_TRUE(written.identity) << written.failure;
    EXPECT_TRUE(file_.isTemporaryName(written.temporary)) << written.temporary;
    EXPECT_EQ(readRaw(file_.path()), "{}\n");
    EXPECT_EQ(file_.identity(), written.identity);
    EXPECT_NE(before, written.identity);
    EXPECT_EQ(names(dir_), std::vector<std::string>{"defaults.json"});
    struct stat info {};
    ASSERT_EQ(::stat(file_.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fs::remove_all(dir_);
    const auto failed = file_.write("{}\n");
    EXPECT_FALSE(failed.identity);
    EXPECT_EQ(failed.failure, std::strerror(ENOENT));
}

// Another process holding the lock longer than the limit makes the lock busy, and the wait ends
// at once when abandoned.
TEST_F(SettingsFileTest, TheFolderLockWaitsOnlyUpToItsLimit) {
    fs::create_directories(dir_);
    const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::atomic<bool> abandoned{false};
    {
        const SettingsFile::FolderLock free(dir_, std::chrono::milliseconds(1000), abandoned);
        EXPECT_FALSE(free.busy());
    }
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        const SettingsFile::FolderLock lock(dir_, std::chrono::milliseconds(20), abandoned);
        EXPECT_TRUE(lock.busy());
    }
    abandoned = true;
    {
        const SettingsFile::FolderLock lock(dir_, std::chrono::hours(1), abandoned);
        EXPECT_TRUE(lock.busy());
    }
    ::close(held);
}

// A write killed between making its temporary file and renaming it leaves the file behind; it
// is removed, but not one a live copy may be writing this moment, nor anything else beside it.
TEST_F(SettingsFileTest, StaleTemporaryFilesAreRemovedAndAFreshOneIsNot) {
    fs::create_directories(dir_);
    std::ofstream(file_.path()) << R"({"a": 1})";
    const fs::path stale = dir_ / "defaults.json.k1LL3d";
    const fs::path fresh = dir_ / "defaults.json.l1v3Wr";
    const fs::path other = dir_ / "defaults.json.corrupt-1700000000";
    for (const auto& path : {stale, fresh, other}) std::ofstream(path) << "{";
    const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& path : {stale, other}) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);

    file_.removeStaleTemporaries(std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(file_.path()));
}

TEST_F(SettingsFileTest, AsideNamesNeverTakeAnExistingFile) {
    fs::create_directories(dir_);
    std::ofstream(file_.path()) << "kept";
    const auto copy = file_.copyAside();
    ASSERT_TRUE(copy);
    EXPECT_EQ(readRaw(*copy), "kept");
    std::error_code error;
    const auto aside = file_.setAside(error);
    ASSERT_TRUE(aside) << error.message();
    EXPECT_NE(*aside, *copy);
    EXPECT_EQ(readRaw(*aside), "kept");
    EXPECT_FALSE(fs::exists(file_.path()));
}

}  // namespace

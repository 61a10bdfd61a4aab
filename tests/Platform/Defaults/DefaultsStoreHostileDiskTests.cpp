// The settings store on a disk that does not cooperate: a named pipe where the file should be,
// a full or locked folder, a folder removed under it, leftovers of a killed write. Nothing here
// may hold the writer (and with it the quit), and no change may be lost while it can still be
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Log/Log.h"
#include "SettingsTestSupport.h"
#include "Support/TempFolder.h"
#include "Unprivileged.h"

using namespace ulvano;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ulvano::testing::eventually;
using ulvano::testing::readRaw;

nlohmann::json readJson(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nlohmann::json();
    return nlohmann::json::parse(readRaw(path), nullptr, false);
}

// Runs `work` on a thread and waits up to a minute for it. When it is still waiting then (on
// the disk, in the failing case), `release` frees it, as often as needed, so that the test can
// end; false is returned.
bool endsWithoutHelp(const std::function<void()>& work, const std::function<void()>& release) {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread runner([&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    const bool inTime = changed.wait_for(lock, 60s, [&] { return finished; });
    // It may wait again after each release (every write opens the pipe anew).
    while (!changed.wait_for(lock, 100ms, [&] { return finished; })) {
        lock.unlock();
        release();
        lock.lock();
    }
    lock.unlock();
    runner.join();
    return inTime;
}

// Whoever waits in an open of the pipe for reading gets it, and reads its end at once.
void openPipeForWriting(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

std::size_t linesWith(const Log::Capture& log, const std::string& fragment) {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// An exclusive lock on the folder, as another process holding it would.
class HeldLock {
public:
    explicit HeldLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + folder.string());
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class DefaultsStoreHostileDiskTest : public ::testing::Test {
protected:
    void writeRaw(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }

    ulvano::testing::TempFolder folder_{"ulvano-defaults"};
    fs::path dir_ = folder_.path();
    fs::path file_ = dir_ / "ulvano" / "defaults.json";
};

TEST_F(DefaultsStoreHostileDiskTest, ANamedPipeAtStartIsRefusedWithoutWaiting) {
    fs::create_directories(file_.parent_path());
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    Log::Capture log;
    const bool ended = endsWithoutHelp(
        [&] {
            DefaultsStore store(file_);
            store.setInteger("a", 1);
            EXPECT_EQ(store.integer("a"), 1);
            store.flush();
            EXPECT_EQ(store.unwrittenKeys(), std::vector<std::string>{"a"});
        },
        [&] { openPipeForWriting(file_); });
    EXPECT_TRUE(ended) << "the store waited in the open of the pipe";
    EXPECT_EQ(linesWith(log, "is not a regular file;"), 1u);
    // Refused, not replaced.
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Swapped in while the store runs: the watch refuses it (once), the writer goes on answering,
// the changes wait, and they are written once the pipe is gone.
TEST_F(DefaultsStoreHostileDiskTest, ANamedPipeSwappedInIsRefusedWithoutWaiting) {
    writeRaw(R"({"a": 1})");
    Log::Capture log;
    auto store = std::make_unique<DefaultsStore>(file_);
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::rename(pipe, file_);

    const bool refused = eventually([&] { return linesWith(log, "is not a regular file") > 0; });
    if (!refused) openPipeForWriting(file_);
    EXPECT_TRUE(refused) << "the watch did not refuse the pipe";
    const bool ended = endsWithoutHelp(
        [&] {
            store->setInteger("b", 2);
            store->flush();
            store->setInteger("b", 3);
            store->flush();
        },
        [&] { openPipeForWriting(file_); });
    EXPECT_TRUE(ended) << "the writer waited in the open of the pipe";
    EXPECT_EQ(store->integer("a"), 1);
    EXPECT_EQ(store->integer("b"), 3);
    EXPECT_EQ(linesWith(log, "is not a regular file"), 1u);

    ASSERT_EQ(::unlink(file_.c_str()), 0);
    EXPECT_TRUE(eventually([&] {
        const auto written = readJson(file_);
        return written.is_object() && written.value("b", 0) == 3 && written.value("a", 0) == 1;
    })) << readRaw(file_);
    EXPECT_TRUE(endsWithoutHelp([&] { store.reset(); }, [&] { openPipeForWriting(file_); }));
}

// Another process holds the folder's lock for longer than any write takes: the writer does
// not wait for it, and writes once the lock is free.
TEST_F(DefaultsStoreHostileDiskTest, AHeldLockDelaysTheWriteButNeverHoldsTheWriter) {
    writeRaw(R"({"codec": "Compat"})");
    Log::Capture log;
    DefaultsStore store(file_);
    HeldLock lock(file_.parent_path());
    const bool ended = endsWithoutHelp(
        [&] {
            store.setString("codec", "JPEG");
            store.flush();
        },
        [&] { lock.release(); });
    EXPECT_TRUE(ended) << "the writer waited for the lock";
    EXPECT_EQ(store.string("codec"), "JPEG");
    EXPECT_EQ(readJson(file_).value("codec", ""), "Compat");
    EXPECT_TRUE(log.contains("holds the lock"));

    lock.release();
    EXPECT_TRUE(eventually([&] { return readJson(file_).value("codec", "") == "JPEG"; })) << readRaw(file_);
    EXPECT_TRUE(eventually([&] { return log.contains("the changes that waited are stored"); }));
}

// The folder removed while two copies run (rm -rf): neither takes that as every setting
// removed; the settings are written again, with every value.
TEST_F(DefaultsStoreHostileDiskTest, ARemovedFolderIsWrittenAgainWithEveryValue) {
    DefaultsStore a(file_);
    DefaultsStore b(file_);
    a.setString("codec", "Compat");
    a.setInteger("rate", 30);
    a.flush();
    ASSERT_TRUE(eventually([&] { return b.string("codec") == "Compat" && b.integer("rate") == 30; }));

    // As rm -rf: a copy may make the folder again before it is gone itself.
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
    EXPECT_TRUE(eventually([&] {
        const auto written = readJson(file_);
        return written.is_object() && written.value("codec", "") == "Compat" && written.value("rate", 0) == 30;
    })) << readRaw(file_);
    // Give both watches time to have seen every step, then look at what they hold.
    a.flush();
    b.flush();
    std::this_thread::sleep_for(300ms);
    for (const DefaultsStore* store : {&a, &b}) {
        EXPECT_EQ(store->string("codec"), "Compat");
        EXPECT_EQ(store->integer("rate"), 30);
    }
}

// The temporary file of a write that was cut off (a killed copy) is removed by the store's first
// write; one that a copy killed later leaves is removed while the store goes on writing, not only
// at the next start.
TEST_F(DefaultsStoreHostileDiskTest, StaleTemporaryFilesAreRemovedAtTheFirstWriteAndLater) {
    writeRaw(R"({"a": 1})");
    const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    const fs::path early = dir_ / "ulvano" / "defaults.json.e4rLy0";
    std::ofstream(early) << "{";
    ASSERT_EQ(::utimensat(AT_FDCWD, early.c_str(), hourAgo, 0), 0);
    DefaultsStore store(file_);
    store.setInteger("a", 2);
    store.flush();
    EXPECT_FALSE(fs::exists(early));

    const fs::path stale = dir_ / "ulvano" / "defaults.json.k1LL3d";
    const int fd = ::open(stale.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{", 1), 1);
    ASSERT_EQ(::futimens(fd, hourAgo), 0);
    ::close(fd);

    int next = 3;
    EXPECT_TRUE(eventually([&] {
        store.setInteger("a", next++);
        store.flush();
        return !fs::exists(stale);
    }));
    EXPECT_EQ(readJson(file_).value("a", 0), next - 1);
}

struct BadPath {
    const char* name;
    // Puts what cannot be read at the settings file's path.
    std::function<void(const fs::path&)> spoil;
    // Makes the path sound again: another copy's document {"other": 7} takes its place in one
    // step, or (where nothing can) the path is freed for a new file.
    std::function<void(const fs::path&)> mend;
    bool othersDocument = true;
};

void PrintTo(const BadPath& path, std::ostream* out) { *out << path.name; }

// What another copy writes: a whole document renamed into place.
void putOtherCopysDocument(const fs::path& file) {
    const fs::path incoming = file.parent_path() / "incoming";
    std::ofstream(incoming) << R"({"other": 7})";
    fs::rename(incoming, file);
}


void makeSocket(const fs::path& file) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(file.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, file.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class BadPathAtStart : public DefaultsStoreHostileDiskTest, public ::testing::WithParamInterface<BadPath> {};

// The session starts on defaults on a path it cannot read. Once the path is sound, what it
// changed meanwhile and what it changes then are stored on top of what is there; a quit
// before that names what it could not store.
TEST_P(BadPathAtStart, TheSessionsChangesAreStoredOnceThePathIsSound) {
    fs::create_directories(file_.parent_path());
    ulvano::testing::ScopedUnprivilegedProcess unprivileged({dir_, file_.parent_path()});
    GetParam().spoil(file_);
    if (IsSkipped() || HasFatalFailure()) return;
    {
        Log::Capture log;
        EXPECT_TRUE(endsWithoutHelp(
            [&] {
                DefaultsStore store(file_);
                EXPECT_FALSE(store.contains("other"));
                store.setInteger("early", 1);
            },
            [&] { openPipeForWriting(file_); }));
        EXPECT_TRUE(log.contains("lost: early")) << (log.lines().empty() ? "" : log.lines().back());
    }

    Log::Capture log;
    auto store = std::make_unique<DefaultsStore>(file_);
    store->setInteger("early", 1);
    store->flush();
    GetParam().mend(file_);
    store->setInteger("late", 2);
    EXPECT_TRUE(eventually([&] {
        const auto written = readJson(file_);
        return written.is_object() && written.value("early", 0) == 1 && written.value("late", 0) == 2 &&
               written.contains("other") == GetParam().othersDocument;
    })) << readRaw(file_);
    if (GetParam().othersDocument) {
        EXPECT_TRUE(eventually([&] { return store->integer("other") == 7; }));
    }
    EXPECT_TRUE(eventually([&] { return store->unwrittenKeys().empty(); }));
    store.reset();
    EXPECT_FALSE(log.contains("lost"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadPathAtStart,
    ::testing::Values(
        BadPath{"namedPipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                putOtherCopysDocument},
        BadPath{"socket", makeSocket, putOtherCopysDocument},
        BadPath{"folder", [](const fs::path& file) { fs::create_directory(file); },
                [](const fs::path& file) { fs::remove(file); }, false},
        BadPath{"linkToDevZero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                putOtherCopysDocument},
        BadPath{"linkLoop", [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
                putOtherCopysDocument},
        BadPath{"unreadableFile",
                [](const fs::path& file) {
                    if (!ulvano::testing::ScopedUnprivilegedProcess::filesCanBeOutOfReach())
                        GTEST_SKIP() << "this process reads files with mode 000";
                    std::ofstream(file) << R"({"other": 7})";
                    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
                },
                [](const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- On a small disk of its own (tmpfs, which takes root to mount) ----

class DefaultsStoreFullDiskTest : public DefaultsStoreHostileDiskTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk takes root";
        disk_ = dir_ / "disk";
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_ = true;
        file_ = disk_ / "ulvano" / "defaults.json";
        writeRaw(R"({"codec": "Compat"})");
    }
    void TearDown() override {
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    }
    // Takes every free block of the disk with one file at `filler`.
    void fill(const fs::path& filler) {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // What is left is smaller than a page: the last partial writes.
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

    fs::path disk_;
    bool mounted_ = false;
};

struct FreedWhere {
    const char* name;
    // Whether the space is freed in the settings folder (which the store watches) or beside it
    // (which only its next try notices).
    bool inSettingsFolder;
};

class FreedSpace : public DefaultsStoreFullDiskTest, public ::testing::WithParamInterface<FreedWhere> {};

TEST_P(FreedSpace, AChangeThatFoundTheDiskFullIsWrittenOnceThereIsSpace) {
    const fs::path filler = GetParam().inSettingsFolder ? disk_ / "ulvano" / "filler" : disk_ / "filler";
    Log::Capture log;
    DefaultsStore store(file_);
    fill(filler);
    store.setString("codec", "JPEG");
    store.flush();
    EXPECT_EQ(store.string("codec"), "JPEG");
    EXPECT_EQ(readJson(file_).value("codec", ""), "Compat");
    EXPECT_TRUE(log.contains("No space left on device"));

    fs::remove(filler);
    EXPECT_TRUE(eventually([&] { return readJson(file_).value("codec", "") == "JPEG"; })) << readRaw(file_);
    // No temporary file of the failed tries is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"defaults.json"});
}

INSTANTIATE_TEST_SUITE_P(Disk, FreedSpace,
                         ::testing::Values(FreedWhere{"besideTheFolder", false}, FreedWhere{"inTheFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The quit tries once more what waited; when even that fails, the log names what is lost.
// (The disk is mounted with room for the settings: the remounts keep that.)
TEST_F(DefaultsStoreFullDiskTest, TheQuitWritesWhatWaitedOrNamesWhatIsLost) {
    const fs::path filler = disk_ / "filler";
    {
        // Read-only while the tries back off, writable again just before the quit: nothing in
        // the folder changes, so only the quit's own try can store it in time.
        auto store = DefaultsStore::forFile(file_);
        ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        store->setString("codec", "JPEG");
        store->flush();
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0);
        EXPECT_TRUE(DefaultsStore::finishAll(30s));
        EXPECT_EQ(readJson(file_).value("codec", ""), "JPEG");
        EXPECT_TRUE(store->unwrittenKeys().empty());
    }
    Log::Capture log;
    auto store = DefaultsStore::forFile(file_);
    fill(filler);
    store->setString("codec", "High");
    store->setInteger("rate", 120);
    store->flush();
    EXPECT_TRUE(DefaultsStore::finishAll(30s));
    EXPECT_TRUE(log.contains("lost: codec, rate (No space left on device)"))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(readJson(file_).value("codec", ""), "JPEG");
}

// With the lock held past the quit's limit, the quit ends after about that limit (a bound far
// above it here, for a loaded machine) and names what it could not write.
TEST_F(DefaultsStoreHostileDiskTest, TheQuitDoesNotWaitForAHeldLock) {
    writeRaw(R"({"codec": "Compat"})");
    auto store = DefaultsStore::forFile(file_);
    HeldLock lock(file_.parent_path());
    store->setString("codec", "JPEG");
    Log::Capture log;
    const bool ended = endsWithoutHelp([&] { DefaultsStore::finishAll(2s); }, [&] { lock.release(); });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log.contains("lost: codec")) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_TRUE(endsWithoutHelp([&] { store.reset(); }, [&] { lock.release(); }));
    EXPECT_EQ(readJson(file_).value("codec", ""), "Compat");
}

// Two copies changing one merged value at once, each without having seen the other's change:
// both changes are kept.
TEST_F(DefaultsStoreHostileDiskTest, TwoCopiesChangingOneMergedValueKeepBothChanges) {
    writeRaw(R"({"list": ["x", "y"]})");
    // Adds and removals of both sides, on top of what is there now.
    const DefaultsStore::Merger merge = [](const nlohmann::json& base, const nlohmann::json& mine,
                                           const nlohmann::json& theirs) {
        const auto has = [](const nlohmann::json& list, const nlohmann::json& item) {
            return list.is_array() && std::find(list.begin(), list.end(), item) != list.end();
        };
        nlohmann::json result = nlohmann::json::array();
        for (const auto& item : theirs)
            if (!has(base, item) || has(mine, item)) result.push_back(item);
        for (const auto& item : mine)
            if (!has(base, item) && !has(result, item)) result.push_back(item);
        return result;
    };
    DefaultsStore a(file_);
    DefaultsStore b(file_);
    a.setMerger("list", merge);
    b.setMerger("list", merge);
    {
        // Neither writes before both have changed the list.
        HeldLock lock(file_.parent_path());
        auto fromA = *a.value("list");
        fromA.push_back("a");
        a.setValue("list", fromA);
        auto fromB = *b.value("list");
        fromB.erase(std::find(fromB.begin(), fromB.end(), "y"));
        b.setValue("list", fromB);
        a.flush();
        b.flush();
    }
    const auto expected = nlohmann::json::array({"x", "a"});
    EXPECT_TRUE(eventually([&] {
        return readJson(file_)["list"] == expected && a.value("list") == expected && b.value("list") == expected;
    })) << readRaw(file_);
}

}  // namespace

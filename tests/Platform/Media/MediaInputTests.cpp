#include "Platform/Media/MediaInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Base/Error.h"
#include "Platform/Media/HeldReadMount.h"
#include "Platform/Media/ImageDecoder.h"
#include "Platform/Media/MediaFixtures.h"
#include "Platform/Media/MediaPlayer.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;
using testing::FifoReaderRelease;
using testing::HeldReadMount;
using testing::MediaFixtures;

struct Outcome {
    // The call came back without the FIFO getting a writer.
    bool returnedByItself = false;
    std::optional<Error> error;
};

// Runs `open` on a thread of its own. A call still waiting after a bound far beyond what an open
// takes is let go by a writer on `path`, so a test of code that blocks fails instead of hanging.
Outcome openAside(const std::function<void()>& open, const std::filesystem::path& path) {
    Outcome outcome;
    std::atomic<bool> done{false};
    std::thread opener([&] {
        try {
            open();
        } catch (const Error& error) {
            outcome.error = error;
        }
        done.store(true);
    });
    const auto bound = std::chrono::steady_clock::now() + 5s;
    while (!done.load() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(2ms);
    outcome.returnedByItself = done.load();
    if (!outcome.returnedByItself) FifoReaderRelease release(path);
    opener.join();
    return outcome;
}

TEST(MediaInputFiles, AnythingButARegularFileIsRefusedWithoutWaitingOnIt) {
    MediaFixtures fixtures;
    const auto dir = fixtures.dir();
    // Each was a picture or a clip when it was imported.
    const auto fifo = fixtures.clip(30);
    MediaFixtures::swapForFifo(fifo);
    const auto fifoImage = fixtures.image("still.png");
    MediaFixtures::swapForFifo(fifoImage);
    std::filesystem::create_symlink(fifo, dir / "link.mp4");
    std::filesystem::create_directory(dir / "folder.mp4");
    std::filesystem::create_symlink("/dev/zero", dir / "zeros.png");

    struct Opener {
        const char* name;
        std::function<void(const std::filesystem::path&)> open;
        const char* domain;
    };
    const Opener openers[] = {
        {"MediaInput", [](const std::filesystem::path& path) { MediaInput input(path); }, "MediaInput"},
        {"MediaPlayer", [](const std::filesystem::path& path) { MediaPlayer player(path, true); }, "MediaPlayer"},
        {"ImageDecoder", [](const std::filesystem::path& path) { (void)ImageDecoder::decodeFile(path); },
         "ImageDecoder"},
    };
    for (const auto& path : {fifo, fifoImage, dir / "link.mp4", dir / "folder.mp4", dir / "zeros.png"}) {
        for (const auto& opener : openers) {
            SCOPED_TRACE(std::string(opener.name) + " on " + path.filename().string());
            const Outcome outcome = openAside([&] { opener.open(path); }, path);
            EXPECT_TRUE(outcome.returnedByItself);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, opener.domain);
            EXPECT_EQ(outcome.error->code, 1);
            EXPECT_EQ(outcome.error->message, "Not a regular file: " + path.filename().string());
        }
    }
}

// An open whose read hangs, as on a network share that stopped answering, is given up at the
// first step after its time is over or its stop is raised: the read that comes back is the last
// one. With no time left at all it does not start.
TEST(MediaInputFiles, TheOpenIsGivenUpPastItsTimeLimitOrOnAStop) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    try {
        MediaInput input(clip, nullptr, 0ms);
        ADD_FAILURE() << "opened with no time left";
    } catch (const Error& error) {
        EXPECT_EQ(error.message, "Gave up opening clip30.mp4");
    }

    std::optional<HeldReadMount> mount;
    try {
        mount.emplace(clip);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "needs a FUSE file system of its own: " << error.what();
    }
    struct Case {
        const char* name;
        bool stops;  // else the read outlasts the time limit
        std::chrono::milliseconds timeLimit;
    };
    // The open reads its first bytes long before 2 s are over, on any machine.
    const Case cases[] = {{"past its time limit", false, 2s}, {"stopped", true, MediaInput::defaultTimeLimit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        mount->hold();
        std::optional<Error> error;
        bool opened = false;
        std::thread opener([&] {
            try {
                MediaInput input(mount->path(), stop, c.timeLimit);
                opened = true;
            } catch (const Error& thrown) {
                error = thrown;
            }
        });
        const bool held = mount->waitForHeldRead(60s);
        // The clock started before the read did: once the read has waited the whole limit, the
        // time is over whatever the scheduler did meanwhile.
        if (c.stops) stop->store(true);
        else std::this_thread::sleep_for(c.timeLimit);
        const std::size_t readsWhenGivenUp = mount->reads();
        mount->release();
        opener.join();
        ASSERT_TRUE(held) << "no read reached the file";
        EXPECT_FALSE(opened);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "MediaInput");
        EXPECT_EQ(error->message, "Gave up opening clip30.mp4");
        EXPECT_EQ(mount->reads(), readsWhenGivenUp) << "it read on after giving up";
    }
    // The same file opens when nothing holds it or stops it.
    MediaInput input(mount->path(), std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(input.next());
    EXPECT_GT(mount->reads(), 2u) << "the file was read a few kilobytes at a time";
}

TEST(MediaInputFiles, ReadsEndOnceTheStopIsRaised) {
    MediaFixtures fixtures;
    // Ten seconds of 300 pictures, far more than the reads that find its streams take in.
    const auto clip = fixtures.dir() / "long.mp4";
    ASSERT_TRUE(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=10", "-c:v",
                                       "libx264", "-pix_fmt", "yuv420p", clip.string()}));
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    MediaInput input(clip, stop);
    ASSERT_TRUE(input.next());
    stop->store(true);
    // What was read before the stop may still come out; nothing more is read.
    int after = 0;
    while (input.next()) ++after;
    EXPECT_LT(after, 150);
}

}  // namespace
}  // namespace ulvano

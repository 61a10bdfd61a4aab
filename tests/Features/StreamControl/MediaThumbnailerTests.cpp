/*
 * Checks the pictures made for media cards: their size, which files give one, and the thread that
 * makes them. thumbnailSize is plain arithmetic, make() works at once on the calling thread, and
 * request() queues the same kind of work for a thread owned by the thumbnailer. Callbacks run on
 * that thread, so the tests guard what they share with it and declare it ahead of the thumbnailer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Features/StreamControl/ViewModels/MediaThumbnailer.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using testing::MediaFixtures;

TEST(MediaThumbnailerTest, SizeCoversTheCardAndNeverGrows) {
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // The short side is brought down to 300 and the long side follows: 12000x8000 shrinks by
    // 300/8000 to 450x300. The long side may not pass 1024, so 16000x100 becomes 1024 by
    // 100*1024/16000 = 6.4, cut to 6. Pictures that meet both limits keep their size.
    const Case cases[] = {
        {4000, 3000, 400, 300},    // landscape: the short side covers the square
        {3000, 4000, 300, 400},    // portrait
        {12000, 8000, 450, 300},   // a 100-megapixel photo
        {200, 100, 200, 100},      // small enough already
        {16000, 100, 1024, 6},     // a panorama is capped along its long side
        {1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(MediaThumbnailer::thumbnailSize(c.width, c.height), std::pair(c.expectedWidth, c.expectedHeight));
    }
}

TEST(MediaThumbnailerTest, StillsAreDecodedAndScaledToCardSize) {
    MediaFixtures media;
    const auto big = media.image("big.png", 2400, 1600);
    // 1600 comes down to 300, and 2400 by the same factor to 450.
    const VideoFrame thumbnail = MediaThumbnailer::make(big, false);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail.width(), 450);
    EXPECT_EQ(thumbnail.height(), 300);
    // Nothing else holds the picture: the full-size decode is gone.
    EXPECT_EQ(thumbnail.useCount(), 1);

    // Both sides are below the limits, so the picture keeps its size and is not enlarged.
    const auto small = media.image("small.jpg", 32, 48);
    const VideoFrame same = MediaThumbnailer::make(small, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same.width(), 32);
    EXPECT_EQ(same.height(), 48);
}

TEST(MediaThumbnailerTest, VideosGiveAPictureNearTheStart) {
    MediaFixtures media;
    const VideoFrame thumbnail = MediaThumbnailer::make(media.clip(30), true);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail.width(), 64);
    EXPECT_EQ(thumbnail.height(), 64);
}

TEST(MediaThumbnailerTest, UnreadableFilesGiveNoThumbnailAndPipesAreNeverOpened) {
    MediaFixtures media;
    // The name says PNG but the content is text; failing to decode gives an empty frame, not an
    // exception.
    EXPECT_FALSE(MediaThumbnailer::make(media.text("notes.png"), false));
    EXPECT_FALSE(MediaThumbnailer::make(media.truncatedClip(), false));
    EXPECT_FALSE(MediaThumbnailer::make(media.dir() / "missing.mp4", true));
    const auto fifo = media.dir() / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe without a writer would never return.
    EXPECT_FALSE(MediaThumbnailer::make(fifo, true));
    // Refused for stills as well, so neither value of the flag leads to opening the pipe.
    EXPECT_FALSE(MediaThumbnailer::make(fifo, false));
}

TEST(MediaThumbnailerTest, RequestsAreAnsweredOnTheThumbnailThreadInOrder) {
    MediaFixtures media;
    const auto still = media.image("a.png", 64, 32);
    const auto clip = media.clip(30);
    // Declared outside the inner block so that they outlive the thumbnailer and the callbacks that
    // refer to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::thread::id>> answers;
    {
        MediaThumbnailer thumbnailer;
        // A clip sits between two stills, so the order must hold across both kinds of work.
        for (int i = 0; i < 3; ++i)
            thumbnailer.request(i == 1 ? clip : still, i == 1, [&, i](VideoFrame frame) {
                EXPECT_TRUE(frame);
                std::lock_guard lock(mutex);
                answers.emplace_back(i, std::this_thread::get_id());
                changed.notify_all();
            });
        // The wait gives up the mutex while it sleeps, which lets the callbacks add their answers;
        // the condition is checked again on each notice.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 3; }));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].first, i);
        EXPECT_NE(answers[i].second, std::this_thread::get_id());
    }
}

TEST(MediaThumbnailerTest, GoingAwayDropsWaitingRequests) {
    MediaFixtures media;
    const auto still = media.image("b.png", 800, 600);
    // Atomic because the callbacks raise it on the thumbnail thread; it outlives the thumbnailer
    // for the same reason.
    std::atomic<int> answered{0};
    {
        MediaThumbnailer thumbnailer;
        // Queueing 50 requests is far quicker than decoding 50 pictures, so many are still waiting
        // when the block ends and the thumbnailer is destroyed.
        for (int i = 0; i < 50; ++i) thumbnailer.request(still, false, [&](VideoFrame) { ++answered; });
    }
    // Any number below 50 will do, as how many finish first depends on timing.
    EXPECT_LT(answered.load(), 50);
}

}  // namespace
}  // namespace ulvano

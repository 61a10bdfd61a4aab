#include "Core/Pipeline/PreviewPictureRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Codec/CodecTestSupport.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Platform/Dispatch/MainQueue.h"

using namespace ulvano;
using namespace ulvano::testing;

namespace {

using Kind = PreviewPictureRoad::Kind;

// A road whose outlets record what reaches the main thread.
class PreviewRoadTest : public ::testing::Test {
protected:
    PreviewRoadTest() {
        PreviewPictureRoad::Outlets outlets;
        outlets.postToMain = [](std::function<void()> step) {
            postToMain(std::move(step));
            return true;
        };
        outlets.show = [this](Kind kind, const VideoFrame& picture) {
            (kind == Kind::raw ? raw : compressed).push_back(picture);
        };
        outlets.showMetrics = [this](const PipelineMetrics::Snapshot& s) { shownFigures.push_back(s); };
        outlets.postMetrics = [this](const PipelineMetrics::Snapshot& s) {
            postToMain([this, s] { postedFigures.push_back(s); });
        };
        road.emplace(std::move(outlets));
    }
    // The road's queue is joined while the recorders still exist.
    ~PreviewRoadTest() override {
        road.reset();
        main->runUntilIdle();
    }

    static VideoFrame picture(int index, int width = 64, int height = 48) {
        return movingPicture(width, height, index);
    }
    static PipelineMetrics::Snapshot figures(std::uint64_t totalFrames) {
        PipelineMetrics::Snapshot snapshot;
        snapshot.totalFrames = totalFrames;
        return snapshot;
    }
    // Runs the main queue until a picture has reached `shown` (scaled ones come from the road's queue).
    bool shownEventually(const std::vector<VideoFrame>& shown) {
        return eventually([&] {
            main->runUntilIdle();
            return !shown.empty();
        });
    }

    ScopedManualMainQueue main;
    // Main queue only.
    std::vector<VideoFrame> raw;
    std::vector<VideoFrame> compressed;
    std::vector<PipelineMetrics::Snapshot> shownFigures;
    std::vector<PipelineMetrics::Snapshot> postedFigures;
    std::optional<PreviewPictureRoad> road;
};

TEST_F(PreviewRoadTest, EachKindKeepsOnlyTheNewestPictureWaitingWithTheNewestFigures) {
    for (int i = 0; i < 5; ++i) road->post(Kind::raw, picture(i, 64 + 2 * i), std::nullopt);
    for (int i = 0; i < 5; ++i) road->post(Kind::compressed, picture(i, 64 + 2 * i), figures(i + 1));
    main->runUntilIdle();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].width(), 72);
    ASSERT_EQ(compressed.size(), 1u);
    EXPECT_EQ(compressed[0].width(), 72);
    ASSERT_EQ(shownFigures.size(), 1u);
    EXPECT_EQ(shownFigures[0].totalFrames, 5u);
    EXPECT_TRUE(postedFigures.empty());
}

TEST_F(PreviewRoadTest, PicturesComeAtThePreviewSizeAndNotAtAllWhileNobodySeesThem) {
    // Larger than the preview shows it: scaled down off the caller's thread, aspect kept.
    road->setSize(std::pair{32, 32});
    road->post(Kind::raw, picture(1), std::nullopt);
    ASSERT_TRUE(shownEventually(raw));
    EXPECT_EQ(raw[0].width(), 32);
    EXPECT_EQ(raw[0].height(), 24);

    // Smaller: handed on as it is (the same pixels), never enlarged.
    raw.clear();
    road->setSize(std::pair{640, 480});
    const VideoFrame small = picture(2);
    road->post(Kind::raw, small, std::nullopt);
    main->runUntilIdle();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].data(), small.data());

    // Nobody sees the preview (the window hidden or minimised): no picture is made or posted,
    // and the figures that came with one still go.
    raw.clear();
    road->setSize(std::pair{0, 0});
    EXPECT_TRUE(road->isUnseen());
    for (int i = 0; i < 3; ++i) road->post(Kind::raw, picture(i), std::nullopt);
    road->post(Kind::compressed, picture(4), figures(1));
    main->runUntilIdle();
    EXPECT_TRUE(raw.empty());
    EXPECT_TRUE(compressed.empty());
    ASSERT_EQ(postedFigures.size(), 1u);
    EXPECT_EQ(postedFigures[0].totalFrames, 1u);

    // Seen again, the compressed preview too comes at its size; its figures go ahead of the
    // picture, which waits for scaling.
    road->setSize(std::pair{16, 16});
    EXPECT_FALSE(road->isUnseen());
    road->post(Kind::compressed, picture(5), figures(2));
    ASSERT_TRUE(shownEventually(compressed));
    EXPECT_EQ(compressed[0].width(), 16);
    EXPECT_EQ(compressed[0].height(), 12);
    ASSERT_EQ(postedFigures.size(), 2u);
    EXPECT_EQ(postedFigures[1].totalFrames, 2u);

    // Unset: pictures go at their output size.
    raw.clear();
    road->setSize(std::nullopt);
    road->post(Kind::raw, picture(6), std::nullopt);
    main->runUntilIdle();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].width(), 64);
}

TEST_F(PreviewRoadTest, OnlyTheNewestPictureWaitsWhileTheMainQueueIsBusy) {
    road->setSize(std::pair{32, 32});
    // The main thread is busy elsewhere: pictures keep coming from a producer thread, each to
    // be scaled for the preview.
    std::vector<VideoFrame> made;
    std::thread producer([&] {
        for (int i = 1; i <= 200; ++i) {
            VideoFrame frame = picture(i);
            frame.setTimestampNs(static_cast<std::uint64_t>(i));
            made.push_back(frame);
            road->post(Kind::raw, frame, std::nullopt);
        }
    });
    producer.join();
    // Whatever was scaled meanwhile waits as one picture; the newest is shown last.
    ASSERT_TRUE(eventually([&] {
        main->runUntilIdle();
        return !raw.empty() && raw.back().timestampNs() == 200u;
    }));
    EXPECT_LE(raw.size(), 2u);
    // Older pictures were let go, not collected for later.
    const auto held = std::count_if(made.begin(), made.end() - 1, [](const VideoFrame& f) { return f.useCount() > 1; });
    EXPECT_EQ(held, 0);
}

TEST_F(PreviewRoadTest, APictureTheMainThreadCannotTakeIsLetGoAndTheNextOneIsPosted) {
    PreviewPictureRoad::Outlets refusing;
    int attempts = 0;
    refusing.postToMain = [&](std::function<void()>) {
        ++attempts;
        return false;
    };
    refusing.show = [this](Kind, const VideoFrame& picture) { raw.push_back(picture); };
    refusing.showMetrics = [](const PipelineMetrics::Snapshot&) {};
    refusing.postMetrics = [](const PipelineMetrics::Snapshot&) {};
    PreviewPictureRoad closed(std::move(refusing));
    const VideoFrame first = picture(1);
    closed.post(Kind::raw, first, std::nullopt);
    closed.post(Kind::raw, picture(2), std::nullopt);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(first.useCount(), 1);
    EXPECT_TRUE(raw.empty());
}

}  // namespace

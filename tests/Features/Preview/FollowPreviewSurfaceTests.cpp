/*
 * Sends a fake producer's 64 by 48 pictures through a pipeline and checks that the width shown
 * follows the surface size reported to the preview model until the subscription is cancelled. The
 * main queue is run by hand, so each step pumps it before judging what was shown.
 */
#include "Features/Preview/ViewModels/FollowPreviewSurface.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Core/Codec/CodecTestSupport.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Platform/Dispatch/MainQueue.h"

using namespace ulvano;
using namespace ulvano::testing;

namespace {

using Size = PreviewViewModel::SurfaceSize;

TEST(FollowPreviewSurface, PreviewPicturesFollowTheSurfaceFromItsCurrentSizeOn) {
    ScopedManualMainQueue main;
    PipelineSandbox sandbox;
    auto capture = std::make_shared<FakeProducer>();
    auto pipeline = StreamPipelineCoordinator::create(VideoCodecFormat::jpeg, 4, 80, std::nullopt, 30,
                                                      sandbox.environment(capture));
    std::vector<VideoFrame> shown;
    pipeline->onRenderFrame = [&](const VideoFrame& frame) { shown.push_back(frame); };
    syncWait(pipeline->startCapturePreview());
    auto preview = PreviewViewModel::create();
    // Already reported before the pipeline follows it: taken at once.
    preview->surfaceSize.set(Size{32, 32});
    Subscription following = followPreviewSurface(*preview, pipeline);

    struct Step {
        std::optional<Size> surface;
        int width;  // of the picture shown; 0: none shown
    };
    // The first row repeats the size set before following began, so step 0 sets nothing and still
    // expects 32. A size of 0 by 0 shows no picture, and an unset surface gives the full 64 again.
    const Step steps[] = {{Size{32, 32}, 32}, {Size{0, 0}, 0}, {Size{16, 16}, 16}, {std::nullopt, 64}};
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index);
        if (index > 0) preview->surfaceSize.set(step.surface);
        shown.clear();
        capture->deliver(movingPicture(64, 48, index++));
        if (step.width == 0) {
            main->runUntilIdle();
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_TRUE(eventually([&] {
            main->runUntilIdle();
            return !shown.empty();
        }));
        EXPECT_EQ(shown.back().width(), step.width);
    }

    // Cancelled: the surface's changes no longer reach the pipeline.
    following.cancel();
    // With the subscription still live this size would hold the picture back, as in the second
    // step.
    preview->surfaceSize.set(Size{0, 0});
    shown.clear();
    capture->deliver(movingPicture(64, 48, index));
    main->runUntilIdle();
    EXPECT_EQ(shown.size(), 1u);

    syncWait(pipeline->stopAll());
    // Draining after the release runs leftover work while the locals captured by reference still
    // exist.
    pipeline.reset();
    main->runUntilIdle();
}

}  // namespace

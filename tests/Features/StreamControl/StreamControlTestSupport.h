#pragma once

// A stream control view model over real parts where they can run here (preferences in a
// temporary file, the pipeline coordinator, the device hub) and fakes where none can (the
// capture producer, the device links, the screens, the GPUs).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/TempFolder.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Transport/DeviceHubTestSupport.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Defaults/DefaultsStore.h"

namespace ulvano::testing {

inline EncoderOption encoderNamed(std::string id) {
    EncoderOption option;
    option.id = id;
    option.name = "GPU " + id;
    option.isHardware = true;
    return option;
}

inline std::vector<StreamSourceDescriptor> twoDisplays() {
    return {StreamSourceDescriptor::display(11, "Built-in Display", true),
            StreamSourceDescriptor::display(12, "External Display (1280\u00D7720)", false)};
}

struct StreamControlFixture : HubFixture {
    TempFolder folder;
    PipelineSandbox sandbox;
    std::shared_ptr<FakeProducer> capture = std::make_shared<FakeProducer>();
    std::shared_ptr<AppPreferencesManager> prefs =
        std::make_shared<AppPreferencesManager>(DefaultsStore::forFile(folder / "defaults.json"));
    std::shared_ptr<PreviewViewModel> preview = PreviewViewModel::create(std::chrono::nanoseconds(0));

    std::vector<EncoderOption> encoders;
    // Whether the encoders' hardware passes its HEVC test picture: answered at once, or when
    // the test completes `lateHEVCAnswer` where it holds one.
    bool hardwareHEVC = false;
    std::optional<Completion<bool>> lateHEVCAnswer;
    std::vector<double> refreshRates{60.0};
    std::vector<StreamSourceDescriptor> sources = twoDisplays();
    bool failScan = false;
    std::function<void()> screenChanged;
    std::vector<std::pair<TouchInputEvent, std::optional<DisplaySourceItem>>> touches;

    std::shared_ptr<StreamControlViewModel> model;

    StreamControlFixture() : HubFixture(std::chrono::hours(1)) {}

    ~StreamControlFixture() {
        // A probe still waiting ends, so nothing of it stays behind.
        if (lateHEVCAnswer) lateHEVCAnswer->succeed(true);
        // Every task lets go of the model (and so of its pipeline) before the queue goes.
        if (model) {
            EXPECT_TRUE(queue->runUntil([&] { return !model->isScanningSources().get() && model.use_count() == 1; },
                                        std::chrono::seconds(20)));
        }
        model.reset();
        // Tasks still queued let go of the model.
        queue->runUntilIdle();
    }

    StreamControlViewModel::Dependencies dependencies() {
        StreamControlViewModel::Dependencies deps;
        deps.preferences = prefs;
        deps.deviceHub = hub;
        deps.makePipeline = [this](const StreamControlViewModel::PipelineSettings& settings) {
            return StreamPipelineCoordinator::create(settings.codec, settings.bitrateMbps, settings.jpegQuality,
                                                     settings.targetDimensions, settings.fps,
                                                     sandbox.environment(capture));
        };
        deps.injectTouch = [this](const TouchInputEvent& event, const std::optional<DisplaySourceItem>& target) {
            touches.emplace_back(event, target);
        };
        // The scan may run on a worker and outlive a test's last look: it owns what it lists.
        deps.fetchAvailableSources = [listed = sources, fail = failScan]() -> Task<std::vector<StreamSourceDescriptor>> {
            if (fail) throw Error("SCKCaptureEngine", 1, "no display");
            co_return listed;
        };
        deps.screenRefreshRates = [this] { return refreshRates; };
        deps.observeScreenChanges = [this](std::function<void()> handler) {
            screenChanged = std::move(handler);
            return Subscription([this] { screenChanged = nullptr; });
        };
        deps.detectEncoders = [this] { return encoders; };
        deps.hardwareEncodesHEVC = [now = hardwareHEVC, late = lateHEVCAnswer](const EncoderOption&) {
            return hevcAnswer(now, late);
        };
        deps.cpuBrandString = [] { return std::string("Test CPU"); };
        deps.mainDisplayID = [] { return std::optional<std::uint32_t>(11); };
        return deps;
    }

    static Task<bool> hevcAnswer(bool now, std::optional<Completion<bool>> late) {
        if (late) co_return co_await *late;
        co_return now;
    }

    // Builds the model and lets the first scan and selection run.
    void build() {
        model = StreamControlViewModel::create(dependencies(), preview);
        queue->runUntil([&] { return !model->isScanningSources().get(); });
        queue->runUntilIdle();
    }

    bool settle(const std::function<bool()>& done) {
        return queue->runUntil(done, std::chrono::seconds(20));
    }
};

}  // namespace ulvano::testing

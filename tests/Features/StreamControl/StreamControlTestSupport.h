#pragma once

// A stream control view model over real parts where they can run here (preferences in a
// temporary file, the pipeline coordinator, the device hub) and fakes where none can (the
// capture producer, the device links, the screens, the GPUs).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Transport/DeviceHubTestSupport.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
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

// A temporary folder removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/ulvano-streamcontrol-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct StreamControlFixture : HubFixture {
    TempFolder folder;
    PipelineSandbox sandbox;
    std::shared_ptr<FakeProducer> capture = std::make_shared<FakeProducer>();
    std::shared_ptr<AppPreferencesManager> prefs =
        std::make_shared<AppPreferencesManager>(DefaultsStore::forFile(folder / "defaults.json"));
    std::shared_ptr<PreviewViewModel> preview = PreviewViewModel::create(std::chrono::nanoseconds(0));

    std::vector<EncoderOption> encoders;
    std::vector<double> refreshRates{60.0};
    std::vector<StreamSourceDescriptor> sources = twoDisplays();
    bool failScan = false;
    std::function<void()> screenChanged;
    std::vector<std::pair<TouchInputEvent, std::optional<DisplaySourceItem>>> touches;

    std::shared_ptr<StreamControlViewModel> model;

    StreamControlFixture() : HubFixture(std::chrono::hours(1)) {}

    ~StreamControlFixture() {
        // Every task of the model ends first (each holds the model while it runs): a scan reads
        // this fixture's lists on a worker, and a task left waiting for a main queue that is gone
        // would keep the model and its pipeline's threads alive past the test.
        if (model) queue->runUntil([&] { return model.use_count() == 1; }, std::chrono::seconds(20));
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
        deps.fetchAvailableSources = [this]() -> Task<std::vector<StreamSourceDescriptor>> {
            if (failScan) throw Error("SCKCaptureEngine", 1, "no display");
            co_return sources;
        };
        deps.screenRefreshRates = [this] { return refreshRates; };
        deps.observeScreenChanges = [this](std::function<void()> handler) {
            screenChanged = std::move(handler);
            return Subscription([this] { screenChanged = nullptr; });
        };
        deps.detectEncoders = [this] { return encoders; };
        deps.cpuBrandString = [] { return std::string("Test CPU"); };
        deps.mainDisplayID = [] { return std::optional<std::uint32_t>(11); };
        return deps;
    }

    // Builds the model and lets the first scan and selection run.
    void build() {
        model = StreamControlViewModel::create(dependencies(), preview);
        queue->runUntil([&] { return !model->isScanningSources().get(); });
        // The scan ends on a worker's time; the first size update and the capture start of the
        // selection it made are waited for too.
        queue->runUntil([&] {
            const auto calls = capture->callLog();
            const bool configured = std::any_of(calls.begin(), calls.end(),
                                                [](const std::string& call) { return call.rfind("config", 0) == 0; });
            return configured && (!model->selectedSource().get() || model->pipeline()->isCapturing());
        });
        queue->runUntilIdle();
    }

    bool settle(const std::function<bool()>& done) {
        return queue->runUntil(done, std::chrono::seconds(20));
    }
};

}  // namespace ulvano::testing

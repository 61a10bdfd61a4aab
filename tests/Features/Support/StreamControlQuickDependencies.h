#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Pipeline/PipelineTestSupport.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano::testing {

// What a stream control view model of the screens' Qt Quick Tests stands on: the sandbox's
// preferences, `hub`, pipelines in `environment`, one 60 Hz screen, no touches delivered and no
// hardware encoder. The test sets how sources are scanned and which display is the main one.
inline StreamControlViewModel::Dependencies streamControlQuickDependencies(
    PipelineSandbox& sandbox, std::shared_ptr<DeviceHubManager> hub, StreamPipelineCoordinator::Environment environment) {
    StreamControlViewModel::Dependencies deps;
    deps.preferences = sandbox.preferences(false);
    deps.deviceHub = std::move(hub);
    deps.makePipeline = [environment = std::move(environment)](
                            const StreamControlViewModel::PipelineSettings& settings) {
        return StreamPipelineCoordinator::create(settings.codec, settings.bitrateMbps, settings.jpegQuality,
                                                 settings.targetDimensions, settings.fps, environment);
    };
    deps.injectTouch = [](const TouchInputEvent&, const std::optional<DisplaySourceItem>&) {};
    deps.screenRefreshRates = [] { return std::vector<double>{60.0}; };
    deps.observeScreenChanges = [](std::function<void()>) { return Subscription(); };
    deps.detectEncoders = [] { return std::vector<EncoderOption>{}; };
    deps.cpuBrandString = [] { return std::string("Test CPU @ 3.00GHz"); };
    return deps;
}

}  // namespace ulvano::testing

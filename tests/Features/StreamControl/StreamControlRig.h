#pragma once

// A stream control view model over a real pipeline (its screen capture a FakeProducer, its media
// engine real), a real hub over fake discovery and links, and preferences in a temporary folder,
// all on a manual main queue the test drains.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Transport/DeviceHubTestSupport.h"
#include "Features/StreamControl/HeldLink.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano::testing {

// Scans the test answers: each one waits until the test gives it its result.
class HeldScans {
public:
    std::function<Task<std::vector<StreamSourceDescriptor>>()> function() {
        return [this]() -> Task<std::vector<StreamSourceDescriptor>> {
            Completion<std::vector<StreamSourceDescriptor>> pending;
            {
                std::lock_guard lock(mutex_);
                pending_.push_back(pending);
            }
            co_return co_await pending;
        };
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // Answers the scan asked for `index`-th among those still waiting (0: the oldest).
    void answer(std::size_t index, std::vector<StreamSourceDescriptor> sources) {
        std::optional<Completion<std::vector<StreamSourceDescriptor>>> pending;
        {
            std::lock_guard lock(mutex_);
            pending = pending_.at(index);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        pending->succeed(std::move(sources));
    }

private:
    mutable std::mutex mutex_;
    std::deque<Completion<std::vector<StreamSourceDescriptor>>> pending_;
};

struct StreamControlRig {
    HubFixture hubs;
    PipelineSandbox sandbox;
    std::shared_ptr<FakeProducer> capture = std::make_shared<FakeProducer>();
    std::shared_ptr<AppPreferencesManager> prefs = sandbox.preferences(false);
    std::shared_ptr<PreviewViewModel> preview = PreviewViewModel::create();
    // What a scan lists when scans are not held.
    std::vector<StreamSourceDescriptor> scanResult = {
        StreamSourceDescriptor::display(1, "Built-in Display", true),
        StreamSourceDescriptor::display(2, "External Display (1920×1080)", false),
        StreamSourceDescriptor::window(10, "Inbox", "Mail"),
        StreamSourceDescriptor::window(11, "Notes", "Editor"),
    };
    std::optional<HeldScans> heldScans;
    std::atomic<int> scans{0};
    // Set when a scan ran on the thread that drains the main queue.
    std::atomic<bool> scannedOnMainThread{false};
    std::vector<std::pair<TouchInputEvent, std::optional<DisplaySourceItem>>> touches;
    // Makes the pipeline; by default over the sandbox with the fake screen capture.
    std::function<std::shared_ptr<StreamPipelineCoordinator>(const StreamControlViewModel::PipelineSettings&)>
        makePipeline;
    std::shared_ptr<StreamControlViewModel> model;

    ~StreamControlRig() { release(); }

    ManualMainQueue& queue() { return *hubs.queue; }

    void create() {
        StreamControlViewModel::Dependencies deps;
        deps.preferences = prefs;
        deps.deviceHub = hubs.hub;
        deps.makePipeline = makePipeline ? makePipeline : [this](const StreamControlViewModel::PipelineSettings& s) {
            return StreamPipelineCoordinator::create(s.codec, s.bitrateMbps, s.jpegQuality, s.targetDimensions, s.fps,
                                                     sandbox.environment(capture));
        };
        deps.injectTouch = [this](const TouchInputEvent& event, const std::optional<DisplaySourceItem>& target) {
            touches.emplace_back(event, target);
        };
        if (heldScans) {
            deps.fetchAvailableSources = heldScans->function();
        } else {
            deps.fetchAvailableSources = [this, main = std::this_thread::get_id()]() -> Task<std::vector<StreamSourceDescriptor>> {
                if (std::this_thread::get_id() == main) scannedOnMainThread.store(true);
                ++scans;
                co_return scanResult;
            };
        }
        model = StreamControlViewModel::create(std::move(deps), preview);
    }

    // Runs the main queue until `done` holds (generous bound).
    bool until(const std::function<bool()>& done) { return queue().runUntil(done, std::chrono::seconds(20)); }
    // Lets queued work (and work it queues) run for a moment.
    void settle() { queue().runFor(std::chrono::milliseconds(50)); }
    // Waits for the first scan and the selection it makes.
    void createAndScan() {
        create();
        EXPECT_TRUE(until([&] { return !model->isScanningSources().get() && capture->isRunning(); }));
        settle();
    }

    std::vector<std::string> ids(const std::vector<DisplaySourceItem>& items) const {
        std::vector<std::string> result;
        for (const auto& item : items) result.push_back(item.id());
        return result;
    }
    std::optional<std::string> selectedID() const {
        const auto selected = model->selectedSource().get();
        return selected ? std::optional(selected->id()) : std::nullopt;
    }
    // How often the screen capture was pointed at a source.
    int sourceSwitches() const {
        int count = 0;
        for (const auto& call : capture->callLog()) count += call.rfind("source ", 0) == 0;
        return count;
    }
    std::shared_ptr<HeldLink> heldLinkFor(const std::string& id) {
        for (const auto& link : heldLinks)
            if (link->deviceID() == id) return link;
        return nullptr;
    }
    // Devices whose links the test answers by hand.
    void holdLinks() {
        hubs.factory->make = [this](const ConnectedDeviceItem& device) {
            auto link = std::make_shared<HeldLink>(device.id());
            heldLinks.push_back(link);
            return link;
        };
    }
    std::vector<std::shared_ptr<HeldLink>> heldLinks;

    void release() {
        if (!model) return;
        // A scan runs on a worker and reads this rig's lists: it ends before they go.
        if (heldScans)
            while (heldScans->waiting() > 0) heldScans->answer(0, {});
        // Every task of the model ends first (each holds the model while it runs): a task left
        // waiting for a main queue that is gone would keep the model and its pipeline alive.
        until([&] { return model.use_count() == 1; });
        model.reset();
        queue().runFor(std::chrono::milliseconds(20));
    }
};

}  // namespace ulvano::testing

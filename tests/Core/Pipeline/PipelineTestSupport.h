/*
 * Lets pipeline tests run without real capture, hardware files or the user's preferences.
 * PipelineSandbox builds an Environment whose capture factory returns the test's FakeProducer; the
 * coordinator drives that fake, which logs the calls, and the test sends frames or an error back
 * through the delegate. For timing between threads, Gate holds a callback at a known point and
 * eventually() polls for an outcome.
 */
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Support/TempFolder.h"

namespace ulvano::testing {

// A frame producer the test drives: it records what the coordinator asks of it, can be told
// to fail, and delivers pictures on the calling thread.
class FakeProducer final : public FrameProducer {
public:
    using Probe = std::function<void()>;

    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    std::shared_ptr<FrameProducerDelegate> delegate() const override {
        std::lock_guard lock(mutex_);
        // Null once the delegate is gone, since the producer doesn't keep it alive.
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<FrameProducerDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    std::optional<StreamSourceDescriptor> currentSource() const override {
        std::lock_guard lock(mutex_);
        return source_;
    }

    Task<void> startCapture() override {
        // Runs before the mutex is taken, so the hook can wait at a Gate or query this producer
        // without a deadlock.
        if (onStart) onStart();
        {
            std::lock_guard lock(mutex_);
            calls.push_back("start");
            // The attempt is already logged, and running_ keeps its earlier value.
            if (failStart) throw Error("FakeProducer", 7, "cannot start");
            running_ = true;
        }
        co_return;
    }
    Task<void> stopCapture() override {
        {
            std::lock_guard lock(mutex_);
            calls.push_back("stop");
            // Cleared before the possible throw, so a failed stop still leaves the producer not
            // running.
            running_ = false;
            if (failStop) throw Error("FakeProducer", 8, "cannot stop");
        }
        co_return;
    }
    Task<void> setSource(StreamSourceDescriptor source) override {
        if (onSetSource) onSetSource(source.id());
        {
            std::lock_guard lock(mutex_);
            // The id must be read before the move on the next line empties `source`.
            calls.push_back("source " + source.id());
            source_ = std::move(source);
        }
        co_return;
    }
    Task<void> updateConfiguration(std::int64_t width, std::int64_t height, std::int64_t fps) override {
        {
            std::lock_guard lock(mutex_);
            calls.push_back("config " + std::to_string(width) + "x" + std::to_string(height) + "@" +
                            std::to_string(fps));
        }
        co_return;
    }

    void deliver(const VideoFrame& frame, std::uint64_t timestampNs = 1) {
        // Calls the delegate with the mutex released, so it may call back into the producer;
        // `target` keeps it alive meanwhile. running_ is not checked, so a test can also deliver a
        // frame after a stop.
        if (auto target = delegate()) target->frameProducer(*this, frame, timestampNs);
    }
    // The producer stops on its own (a captured window closed) and reports why.
    void fail(const Error& error) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the delegate hears of the error, so a handler that asks isRunning()
            // gets false.
            running_ = false;
        }
        if (auto target = delegate()) target->frameProducer(*this, error);
    }
    std::vector<std::string> callLog() const {
        std::lock_guard lock(mutex_);
        return calls;
    }

    // These switches and hooks are written without the mutex, so set them before another thread
    // can call the producer.
    bool failStart = false;
    bool failStop = false;
    Probe onStart;
    std::function<void(const std::string& sourceID)> onSetSource;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls;
    bool running_ = false;
    std::weak_ptr<FrameProducerDelegate> delegate_;
    std::optional<StreamSourceDescriptor> source_;
};

// A temporary folder with an empty /sys and /proc, and preferences stored inside it.
class PipelineSandbox {
public:
    PipelineSandbox() {
        std::filesystem::create_directories(dir_ / "sys");
        std::filesystem::create_directories(dir_ / "proc");
        std::filesystem::create_directories(dir_ / "dev");
    }
    const std::filesystem::path& root() const { return dir_; }


    // Preferences whose compression preview choice is `preview`.
    std::shared_ptr<AppPreferencesManager> preferences(bool preview) {
        // Managers from repeated calls share the same defaults.json path.
        auto manager = std::make_shared<AppPreferencesManager>(DefaultsStore::forFile(dir_ / "defaults.json"));
        manager->setJpegCompressionPreviewEnabled(preview);
        return manager;
    }

    StreamPipelineCoordinator::Environment environment(std::shared_ptr<FakeProducer> capture, bool preview = false) {
        StreamPipelineCoordinator::Environment env;
        // Ignores its argument and hands out the same producer each time, so the test's pointer is
        // the one the coordinator uses.
        env.makeCaptureEngine = [capture](std::int32_t) { return capture; };
        env.preferences = preferences(preview);
        env.hardwareRoots.sys = dir_ / "sys";
        env.hardwareRoots.proc = dir_ / "proc";
        env.hardwareRoots.dev = dir_ / "dev";
        env.hardwareRoots.pciIds = {};
        return env;
    }

private:
    TempFolder folder_{"ulvano-pipeline"};
    std::filesystem::path dir_ = folder_.path();
};

// A gate a callback waits at until the test opens it; bounded so a broken test cannot hang.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // Counts arrivals and is not lowered afterwards, so waitForWaiter() succeeds even if the
        // waiter has already left.
        ++waiting_;
        // Both sides share one condition variable, so notify_all is needed; notify_one could wake
        // another waiter instead of the test.
        changed_.notify_all();
        // Returns after 20 s even if the gate is still closed, without telling the caller.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }
    bool waitForWaiter() {
        std::unique_lock lock(mutex_);
        // False means nobody arrived in time, so callers should check the result.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Stays set, so a wait() that comes after open() returns at once.
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Polls `done` for up to 20 s.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping. `done` runs repeatedly on the calling thread and may do work there, such as
    // running the main queue.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ulvano::testing

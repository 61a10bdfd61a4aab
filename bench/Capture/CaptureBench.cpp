// Screen capture of the root window under an X server ($DISPLAY), into BGRA VideoFrames at the
// screen's size. Start the server large enough, e.g. `Xvfb :87 -screen 0 3840x2160x24 -noreset`;
// sizes larger than the screen are skipped.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/X11/X11ScreenSource.h"

using namespace ulvano;

namespace {

std::shared_ptr<X11ScreenSource> openScreen(benchmark::State& state, int width, int height) {
    try {
        // An X server resets when its last client leaves and drops connections meanwhile: one
        // connection stays open for the whole run.
        static const auto keepAlive = X11Connection::open();
        auto screen = std::make_shared<X11ScreenSource>(X11Connection::open());
        const auto monitors = screen->monitors();
        int screenWidth = 0, screenHeight = 0;
        for (const MonitorInfo& m : monitors) {
            screenWidth = std::max(screenWidth, m.bounds.x + m.bounds.width);
            screenHeight = std::max(screenHeight, m.bounds.y + m.bounds.height);
        }
        if (screenWidth < width || screenHeight < height) {
            state.SkipWithError("the X screen is smaller than the capture size");
            return nullptr;
        }
        return screen;
    } catch (const Error& error) {
        state.SkipWithError(error.message.c_str());
        return nullptr;
    }
}

// One grab of the root area per iteration: shared-memory read, cursor, BGRA frame out.
void BM_GrabRootWindow(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    auto screen = openScreen(state, width, height);
    if (!screen) return;
    auto grabber = screen->makeGrabber({.window = std::nullopt, .area = {0, 0, width, height}, .outputWidth = width,
                                        .outputHeight = height, .poolDepth = 5, .showsCursor = true});
    long frames = 0;
    for (auto _ : state) {
        GrabOutcome outcome = grabber->grab(0);
        if (outcome.status == GrabOutcome::Status::frame) ++frames;
        benchmark::DoNotOptimize(outcome.frame.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_GrabRootWindow)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

class Counter final : public FrameProducerDelegate {
public:
    void frameProducer(FrameProducer&, const VideoFrame&, std::uint64_t) override { ++frames; }
    void frameProducer(FrameProducer&, const Error&) override {}
    std::atomic<long> frames{0};
};

// The engine running at a target rate for two seconds: sustained frames per second.
void BM_EngineSustainedRate(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto fps = static_cast<std::int32_t>(state.range(2));
    if (!openScreen(state, width, height)) return;
    double rate = 0;
    for (auto _ : state) {
        auto counter = std::make_shared<Counter>();
        SCKCaptureEngine engine(fps);
        engine.setDelegate(counter);
        syncWait(engine.updateConfiguration(width, height, fps));
        try {
            syncWait(engine.startCapture());
        } catch (const Error& error) {
            state.SkipWithError(error.message.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle
        const long before = counter->frames.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long after = counter->frames.load();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        syncWait(engine.stopCapture());
        rate = static_cast<double>(after - before) / seconds;
    }
    state.counters["fps"] = rate;
}
BENCHMARK(BM_EngineSustainedRate)
    ->Args({1920, 1080, 60})
    ->Args({1920, 1080, 120})
    ->Args({3840, 2160, 60})
    ->Args({3840, 2160, 120})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

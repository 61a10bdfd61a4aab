// Pictures of 1920 × 1080 pushed from a worker at a fixed rate into the preview model and drawn
// by the preview surface in a real window: how many are shown per second, the time from a
// picture's capture timestamp to the end of the render pass that drew it, how busy the GUI
// thread (and the render thread) is, and how much memory the pictures hold while the GUI
// thread is blocked for 2 s. Run it on an X display (Xvfb); QSG_RENDER_LOOP and
// QT_QUICK_BACKEND choose the render loop and the scene graph backend as usual.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "App/QtMainQueue.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Features/Preview/Views/ZeroCopyNativePreviewView.h"
#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double threadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const char* apiName(QSGRendererInterface::GraphicsApi api) {
    switch (api) {
        case QSGRendererInterface::Software: return "software";
        case QSGRendererInterface::OpenGL: return "opengl";
        case QSGRendererInterface::Vulkan: return "vulkan";
        case QSGRendererInterface::OpenVG: return "openvg";
        default: return "other";
    }
}

// A worker that makes 1080p pictures like a capture does: a few buffers cycled, each reused
// only once nobody else holds it, a new one when all are taken.
class PicturePusher {
public:
    PicturePusher(std::shared_ptr<PreviewViewModel> model, int perSecond)
        : model_(std::move(model)), period_(std::chrono::nanoseconds(1'000'000'000 / perSecond)) {}
    ~PicturePusher() { stop(); }

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    int pushed() const { return pushed_.load(); }
    // The most pictures alive anywhere but in this pusher's pool at one time.
    int mostHeld() const { return mostHeld_.load(); }
    double mostResidentMiB() const {
        std::lock_guard lock(lock_);
        return mostResident_;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "picture-pusher");
        auto next = Clock::now();
        while (running_) {
            VideoFrame picture = freePicture();
            picture.setTimestampNs(nowNs());
            model_->submitFrame(StreamRenderFrame::sampleBuffer(std::move(picture)));
            ++pushed_;
            int held = 0;
            for (const auto& p : pool_) held += p.useCount() > 1 ? 1 : 0;
            mostHeld_ = std::max(mostHeld_.load(), held);
            {
                std::lock_guard lock(lock_);
                mostResident_ = std::max(mostResident_, residentMiB());
            }
            next += period_;
            std::this_thread::sleep_until(next);
        }
    }
    VideoFrame freePicture() {
        for (auto& p : pool_) {
            if (p.useCount() == 1) return p;
        }
        VideoFrame fresh = VideoFrame::allocate(1920, 1080);
        // A picture with content, so the upload reads real memory.
        for (int y = 0; y < 1080; ++y) {
            std::memset(fresh.mutableData() + static_cast<std::size_t>(y) * fresh.stride(),
                        static_cast<int>((y + pool_.size() * 40) & 0xff), static_cast<std::size_t>(fresh.stride()));
        }
        pool_.push_back(fresh);
        return fresh;
    }

    const std::shared_ptr<PreviewViewModel> model_;
    const std::chrono::nanoseconds period_;
    std::vector<VideoFrame> pool_;
    std::atomic<bool> running_{true};
    std::atomic<int> pushed_{0};
    std::atomic<int> mostHeld_{0};
    mutable std::mutex lock_;
    double mostResident_ = 0;
    std::thread thread_;
};

// One window with the surface filling it, watched at the end of every render pass.
struct Stage {
    std::shared_ptr<PreviewViewModel> model = PreviewViewModel::create();
    PreviewViewModelObject face{model};
    QQuickWindow window;
    ZeroCopyNativePreviewView* surface = nullptr;

    std::mutex lock;
    std::vector<double> latenciesMs;
    std::uint64_t lastShown = 0;
    int shown = 0;
    std::atomic<bool> renderThreadKnown{false};
    clockid_t renderClock{};
    bool renderOnGuiThread = false;

    explicit Stage(int width = 1920) {
        const int height = width * 9 / 16;
        window.resize(width, height);
        surface = new ZeroCopyNativePreviewView(window.contentItem());
        surface->setSize(QSizeF(width, height));
        surface->setViewModel(&face);
        const Qt::HANDLE gui = QThread::currentThreadId();
        QObject::connect(
            &window, &QQuickWindow::afterRendering, &window,
            [this, gui] {
                const std::uint64_t now = nowNs();
                if (!renderThreadKnown.load()) {
                    pthread_getcpuclockid(pthread_self(), &renderClock);
                    renderOnGuiThread = QThread::currentThreadId() == gui;
                    renderThreadKnown = true;
                }
                const std::uint64_t ts = surface->textureTimestampNs();
                std::lock_guard guard(lock);
                if (ts != 0 && ts != lastShown) {
                    lastShown = ts;
                    ++shown;
                    latenciesMs.push_back(static_cast<double>(now - ts) / 1e6);
                }
            },
            Qt::DirectConnection);
        window.show();
        runFor(std::chrono::milliseconds(500));
    }

    static void runFor(std::chrono::milliseconds time) {
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void resetCounts() {
        std::lock_guard guard(lock);
        latenciesMs.clear();
        shown = 0;
    }

    std::string label() {
        return std::string(apiName(window.rendererInterface()->graphicsApi())) +
               (renderOnGuiThread ? " / render loop on the GUI thread (basic)" : " / threaded render loop");
    }
};

void BM_PreviewShown(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const auto duration = std::chrono::seconds(4);
    for (auto _ : state) {
        Stage stage(static_cast<int>(state.range(1)));
        PicturePusher pusher(stage.model, rate);
        pusher.start();
        Stage::runFor(std::chrono::milliseconds(500));  // warm up: the textures and the pool exist
        stage.resetCounts();
        const clockid_t gui = [] {
            clockid_t id{};
            pthread_getcpuclockid(pthread_self(), &id);
            return id;
        }();
        const double guiStart = threadCpuSeconds(gui);
        const double renderStart = stage.renderThreadKnown ? threadCpuSeconds(stage.renderClock) : 0;
        const int pushedStart = pusher.pushed();
        const auto wallStart = Clock::now();
        Stage::runFor(duration);
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        const double guiBusy = (threadCpuSeconds(gui) - guiStart) / wall;
        const double renderBusy =
            stage.renderThreadKnown ? (threadCpuSeconds(stage.renderClock) - renderStart) / wall : 0;
        const int pushed = pusher.pushed() - pushedStart;
        pusher.stop();
        state.SetIterationTime(wall);

        std::vector<double> latencies;
        int shown = 0;
        {
            std::lock_guard guard(stage.lock);
            latencies = stage.latenciesMs;
            shown = stage.shown;
        }
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
            return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
        };
        double mean = 0;
        for (double l : latencies) mean += l;
        mean = latencies.empty() ? 0 : mean / static_cast<double>(latencies.size());
        state.counters["pushed_per_s"] = pushed / wall;
        state.counters["shown_per_s"] = shown / wall;
        state.counters["latency_ms_mean"] = mean;
        state.counters["latency_ms_p50"] = at(0.5);
        state.counters["latency_ms_p95"] = at(0.95);
        state.counters["gui_busy_pct"] = guiBusy * 100;
        state.counters["render_thread_busy_pct"] = stage.renderOnGuiThread ? guiBusy * 100 : renderBusy * 100;
        state.SetLabel(stage.label());
    }
}

// The GUI thread sleeps 2 s while the worker keeps pushing at 120 per second: the pictures
// waiting anywhere stay a handful and the memory does not grow with the time blocked.
void BM_PreviewBlockedGui(benchmark::State& state) {
    for (auto _ : state) {
        Stage stage;
        PicturePusher pusher(stage.model, 120);
        pusher.start();
        Stage::runFor(std::chrono::milliseconds(500));
        const double before = residentMiB();
        const int pushedStart = pusher.pushed();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the GUI thread is blocked
        Stage::runFor(std::chrono::milliseconds(300));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const int pushed = pusher.pushed() - pushedStart;
        pusher.stop();
        state.counters["pushed_while_blocked"] = pushed;
        state.counters["pictures_held_most"] = pusher.mostHeld();
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_growth_MiB"] = pusher.mostResidentMiB() - before;
        state.SetLabel(stage.label());
    }
}

// Arguments: pictures per second, the window's width (16:9): the whole screen, and about the
// size the preview card has in the main window.
BENCHMARK(BM_PreviewShown)->Args({60, 1920})->Args({120, 1920})->Args({60, 960})->Args({120, 960})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewBlockedGui)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ulvano

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    auto mainQueue = std::make_shared<ulvano::QtMainQueue>();
    ulvano::MainQueue::install(mainQueue);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ulvano::MainQueue::install(nullptr);
    return 0;
}

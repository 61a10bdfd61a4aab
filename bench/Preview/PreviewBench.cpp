// The preview's road as the application takes it: a producer hands 1920 × 1080 pictures at a
// fixed rate to the pipeline coordinator, whose render callback gives them to the preview view
// model on the main thread, which hands them to the preview surface in a real window. The
// surface reports the size it shows pictures at, so the coordinator scales them down on its
// preview queue first. Per case it prints how many pictures were shown per second, how busy
// the GUI thread was, the render thread where there is one, and the process's CPU, for the
// default window (surface about 680 × 383) and maximised (about 1280 × 720).
//
// Run on an X display (Xvfb). Without QT_QUICK_BACKEND or QSG_RHI_BACKEND in the environment
// the program runs itself twice, once with the software scene graph and once with OpenGL, so
// both backends are measured; with one set it measures that one only.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/QtMainQueue.h"
#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Features/Preview/ViewModels/FollowPreviewSurface.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Features/Preview/Views/ZeroCopyNativePreviewView.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Shared/Configuration/AppPreferencesManager.h"

extern char** environ;

namespace ulvano {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

const char* apiName(QSGRendererInterface::GraphicsApi api) {
    switch (api) {
        case QSGRendererInterface::Software: return "software";
        case QSGRendererInterface::OpenGL: return "opengl";
        case QSGRendererInterface::Vulkan: return "vulkan";
        default: return "other";
    }
}

// A capture stand-in: once started, a worker delivers 1920 × 1080 pictures at a fixed rate, a
// few buffers cycled as a capture does (each reused once nobody holds it).
class BenchProducer final : public FrameProducer {
public:
    explicit BenchProducer(int perSecond) : period_(std::chrono::nanoseconds(1'000'000'000 / perSecond)) {}
    ~BenchProducer() override { halt(); }

    bool isRunning() const override { return running_.load(); }
    std::optional<StreamSourceDescriptor> currentSource() const override { return std::nullopt; }
    Task<void> startCapture() override {
        if (!running_.exchange(true)) thread_ = std::thread([this] { run(); });
        co_return;
    }
    Task<void> stopCapture() override {
        halt();
        co_return;
    }
    Task<void> setSource(StreamSourceDescriptor) override { co_return; }
    Task<void> updateConfiguration(std::int64_t, std::int64_t, std::int64_t) override { co_return; }

    int delivered() const { return delivered_.load(); }

private:
    void halt() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void run() {
        pthread_setname_np(pthread_self(), "bench-capture");
        auto next = Clock::now();
        while (running_) {
            VideoFrame picture = freePicture();
            const std::uint64_t ts = nowNs();
            picture.setTimestampNs(ts);
            if (auto target = delegate()) target->frameProducer(*this, picture, ts);
            ++delivered_;
            next += period_;
            std::this_thread::sleep_until(next);
        }
    }
    VideoFrame freePicture() {
        for (auto& p : pool_) {
            if (p.useCount() == 1) return p;
        }
        VideoFrame fresh = VideoFrame::allocate(1920, 1080);
        // A picture with content, so the scaling reads real memory.
        for (int y = 0; y < 1080; ++y) {
            std::memset(fresh.mutableData() + static_cast<std::size_t>(y) * fresh.stride(),
                        static_cast<int>((y + pool_.size() * 40) & 0xff), static_cast<std::size_t>(fresh.stride()));
        }
        pool_.push_back(fresh);
        return fresh;
    }

    const std::chrono::nanoseconds period_;
    std::vector<VideoFrame> pool_;
    std::atomic<bool> running_{false};
    std::atomic<int> delivered_{0};
    std::thread thread_;
};

void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The coordinator wired to the preview as the stream control view model wires them, and a
// window holding the surface at the size it has in the main window.
struct Stage {
    std::filesystem::path settingsDir =
        std::filesystem::temp_directory_path() / ("ulvano-preview-bench-" + std::to_string(getpid()));
    std::shared_ptr<BenchProducer> producer;
    std::shared_ptr<StreamPipelineCoordinator> coordinator;
    std::shared_ptr<PreviewViewModel> model = PreviewViewModel::create();
    PreviewViewModelObject face{model};
    Subscription surfaceSize;
    QQuickWindow window;
    ZeroCopyNativePreviewView* surface = nullptr;

    std::mutex lock;
    std::uint64_t lastShown = 0;
    int shown = 0;
    std::atomic<bool> renderThreadKnown{false};
    clockid_t renderClock{};
    bool renderOnGuiThread = false;

    Stage(int rate, QSize windowSize, QSize surfaceSize_) : producer(std::make_shared<BenchProducer>(rate)) {
        std::filesystem::create_directories(settingsDir);
        StreamPipelineCoordinator::Environment environment;
        environment.makeCaptureEngine = [producer = producer](std::int32_t) { return producer; };
        environment.preferences =
            std::make_shared<AppPreferencesManager>(DefaultsStore::forFile(settingsDir / "defaults.json"));
        environment.preferences->setJpegCompressionPreviewEnabled(false);
        coordinator = StreamPipelineCoordinator::create(VideoCodecFormat::h264, 15, 80,
                                                        StreamPipelineCoordinator::Dimensions{1920, 1080}, rate,
                                                        std::move(environment));
        coordinator->onRenderFrame = [weak = std::weak_ptr(model)](const VideoFrame& frame) {
            if (auto preview = weak.lock()) preview->renderSampleBuffer(frame);
        };
        surfaceSize = followPreviewSurface(*model, coordinator);

        window.resize(windowSize);
        window.setColor(QColor(30, 30, 34));
        surface = new ZeroCopyNativePreviewView(window.contentItem());
        surface->setPosition(QPointF((windowSize.width() - surfaceSize_.width()) / 2.0, 60));
        surface->setSize(surfaceSize_);
        surface->setViewModel(&face);
        const Qt::HANDLE gui = QThread::currentThreadId();
        QObject::connect(
            &window, &QQuickWindow::afterRendering, &window,
            [this, gui] {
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
                }
            },
            Qt::DirectConnection);
        window.show();
        runFor(std::chrono::milliseconds(500));
    }
    ~Stage() {
        surfaceSize.cancel();
        window.hide();
        coordinator.reset();
        std::filesystem::remove_all(settingsDir);
    }

    int shownSoFar() {
        std::lock_guard guard(lock);
        return shown;
    }
    std::string label() {
        return std::string(apiName(window.rendererInterface()->graphicsApi())) +
               (renderOnGuiThread ? " / render loop on the GUI thread" : " / threaded render loop");
    }
};

// Arguments: pictures per second, window width and height, surface width and height.
void BM_PreviewShown(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const QSize windowSize(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    const QSize surfaceSize(static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
    const auto duration = std::chrono::seconds(5);
    for (auto _ : state) {
        Stage stage(rate, windowSize, surfaceSize);
        syncWait(stage.coordinator->startCapturePreview());
        runFor(std::chrono::milliseconds(1000));  // warm up: the textures and the pools exist

        clockid_t gui{};
        pthread_getcpuclockid(pthread_self(), &gui);
        const double guiStart = clockSeconds(gui);
        const double renderStart = stage.renderThreadKnown ? clockSeconds(stage.renderClock) : 0;
        const double processStart = processCpuSeconds();
        const int shownStart = stage.shownSoFar();
        const int deliveredStart = stage.producer->delivered();
        const auto wallStart = Clock::now();
        runFor(duration);
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        const double guiBusy = (clockSeconds(gui) - guiStart) / wall;
        const double renderBusy =
            stage.renderThreadKnown && !stage.renderOnGuiThread ? (clockSeconds(stage.renderClock) - renderStart) / wall : 0;
        const double processCores = (processCpuSeconds() - processStart) / wall;
        const int shown = stage.shownSoFar() - shownStart;
        const int delivered = stage.producer->delivered() - deliveredStart;

        // Hidden: nothing is scaled, posted or drawn; what is left is the producer itself.
        stage.window.hide();
        runFor(std::chrono::milliseconds(300));
        const double hiddenStart = processCpuSeconds();
        const int hiddenShownStart = stage.shownSoFar();
        const auto hiddenWall = Clock::now();
        runFor(std::chrono::seconds(2));
        const double hiddenCores =
            (processCpuSeconds() - hiddenStart) / std::chrono::duration<double>(Clock::now() - hiddenWall).count();
        const int shownHidden = stage.shownSoFar() - hiddenShownStart;
        syncWait(stage.coordinator->stopAll());
        state.SetIterationTime(wall);

        state.counters["delivered_per_s"] = delivered / wall;
        state.counters["shown_per_s"] = shown / wall;
        state.counters["gui_busy_pct"] = guiBusy * 100;
        state.counters["render_thread_pct"] = renderBusy * 100;
        state.counters["process_cores"] = processCores;
        state.counters["hidden_cores"] = hiddenCores;
        state.counters["shown_hidden"] = shownHidden;
        state.SetLabel(stage.label());
        std::printf("PREVIEW backend=%s window=%dx%d surface=%dx%d shown_per_s=%.1f delivered_per_s=%.1f "
                    "gui_busy_pct=%.1f render_thread_pct=%.1f process_cores=%.2f hidden_cores=%.2f shown_hidden=%d\n",
                    apiName(stage.window.rendererInterface()->graphicsApi()), windowSize.width(), windowSize.height(),
                    surfaceSize.width(), surfaceSize.height(), shown / wall, delivered / wall, guiBusy * 100,
                    renderBusy * 100, processCores, hiddenCores, shownHidden);
        std::fflush(stdout);
    }
}

// The default window (1240 × 780, the surface about 680 × 383) and maximised on a 1920 × 1080
// screen (the surface about 1280 × 720), at 60 pictures per second.
BENCHMARK(BM_PreviewShown)
    ->Args({60, 1240, 780, 680, 383})
    ->Args({60, 1920, 1080, 1280, 720})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Runs this program again once per scene-graph backend; returns the worst exit status.
int runPerBackend(char** argv) {
    int worst = 0;
    for (const char* setting : {"QT_QUICK_BACKEND=software", "QSG_RHI_BACKEND=opengl"}) {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
        entries.emplace_back(setting);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
        worst = std::max(worst, WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    return worst;
}

}  // namespace
}  // namespace ulvano

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return ulvano::runPerBackend(argv);
    }
    QGuiApplication app(argc, argv);
    auto mainQueue = std::make_shared<ulvano::QtMainQueue>();
    ulvano::MainQueue::install(mainQueue);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ulvano::MainQueue::install(nullptr);
    return 0;
}

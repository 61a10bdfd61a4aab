/*
 * Sets up the preview and stream control view models behind their QML faces, over a sandboxed
 * pipeline and fake device discovery, so that QML tests can feed them and read back what the
 * window shows. Pushed pictures go straight into the preview model, while
 * mostPicturesHeldWhileBlocked sends its own through a second pipeline that ends in the same
 * model. Source scans return nothing until startLiveCapture turns them on.
 */
#include "PreviewQuickFixture.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Transport/DeviceHubTestSupport.h"
#include "Features/Support/StreamControlQuickDependencies.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano::testing {

namespace {

// The colour depends on x alone, so all rows are alike.
VideoFrame pictureOf(int width, int height, const std::function<std::uint32_t(int x)>& pixel) {
    VideoFrame frame = VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        // The stride counts bytes, so the offset is added before the cast to 32-bit pixels; it may
        // also be larger than the visible row.
        auto* row = reinterpret_cast<std::uint32_t*>(frame.mutableData() + static_cast<std::size_t>(y) * frame.stride());
        for (int x = 0; x < width; ++x) row[x] = pixel(x);
    }
    return frame;
}

// BGRA in memory is 0xAARRGGBB as a little-endian word.
std::uint32_t word(const QColor& color, int alpha) {
    // Red with alpha 255 gives 0xffff0000, in memory 00 00 ff ff. The mask keeps an alpha outside
    // 0 to 255 from spilling over: 256 becomes 0.
    return (static_cast<std::uint32_t>(alpha & 0xff) << 24) | (static_cast<std::uint32_t>(color.red()) << 16) |
           (static_cast<std::uint32_t>(color.green()) << 8) | static_cast<std::uint32_t>(color.blue());
}

}  // namespace

PreviewQuickFixture::PreviewQuickFixture(QObject* parent)
    : QObject(parent),
      sandbox_(std::make_unique<PipelineSandbox>()),
      discovery_(std::make_shared<FakeDiscovery>()),
      links_(std::make_shared<FakeLinkFactory>()) {
    // The hour between polls keeps repeated discovery out of a shorter test run.
    hub_ = DeviceHubManager::create({.discovery = discovery_, .linkFactory = links_, .pollInterval = std::chrono::hours(1),
                                     .releaseTouches = {}});
    auto environment = sandbox_->environment(nullptr);
    // The product's capture of the test's X display.
    environment.makeCaptureEngine = {};
    auto deps = streamControlQuickDependencies(*sandbox_, hub_, std::move(environment));
    // No sources until a test asks for the live capture.
    deps.fetchAvailableSources = [this]() -> Task<std::vector<StreamSourceDescriptor>> {
        if (!liveSources_) co_return std::vector<StreamSourceDescriptor>{};
        co_return co_await SCKCaptureEngine::fetchAvailableSources();
    };
    deps.mainDisplayID = [] { return std::optional<std::uint32_t>(); };
    preview_ = PreviewViewModel::create();
    model_ = StreamControlViewModel::create(std::move(deps), preview_);
    previewFace_ = new PreviewViewModelObject(preview_, this);
    streamFace_ = new StreamControlViewModelObject(model_, this);
}

PreviewQuickFixture::~PreviewQuickFixture() {
    // As children the faces would otherwise live until the QObject base is destroyed, after the
    // members of this class are gone. Deleting them first also means that stopping the
    // transmission no longer reaches QML through them.
    delete streamFace_;
    delete previewFace_;
    if (model_) model_->stopTransmission();
}

QString PreviewQuickFixture::screenshotSuffix() const {
    return qEnvironmentVariable("QT_QUICK_BACKEND") == QStringLiteral("software") ? QStringLiteral("-software")
                                                                                   : QString();
}

void PreviewQuickFixture::pushPicture(int width, int height, const QColor& color, int alphaByte) {
    const std::uint32_t value = word(color, alphaByte);
    preview_->renderSampleBuffer(pictureOf(width, height, [value](int) { return value; }));
}

void PreviewQuickFixture::pushSplitPicture(int width, int height, const QColor& left, const QColor& right) {
    const std::uint32_t a = word(left, 0);
    const std::uint32_t b = word(right, 0);
    // The division drops the remainder: at a width of 5, columns 0 and 1 are left and the other
    // three right.
    preview_->renderSampleBuffer(pictureOf(width, height, [=](int x) { return x < width / 2 ? a : b; }));
}

void PreviewQuickFixture::reportVideoProgress(double currentTime, double duration, bool isPlaying) {
    model_->pipeline()->onVideoProgressUpdate(currentTime, duration, isPlaying);
}

void PreviewQuickFixture::setMetrics(double fps, double latencyMs, double bitrateMbps, qint64 dropped, double cpu,
                                     double gpu) {
    PipelineMetrics::Snapshot snapshot;
    snapshot.fps = fps;
    snapshot.latencyMs = latencyMs;
    snapshot.bitrateMbps = bitrateMbps;
    snapshot.droppedFrames = dropped;
    snapshot.cpuUsage = cpu;
    snapshot.gpuUsage = gpu;
    snapshot.currentResolution = "1920x1080";
    // The figures are applied in a later turn of the main queue, so a test has to wait for them
    // after this returns.
    preview_->updateMetrics(snapshot);
}

void PreviewQuickFixture::resetStream() { preview_->resetStreamState(); }

QColor PreviewQuickFixture::grabbedColor(QQuickItem* item, const QPointF& point) const {
    // No item, an item without a window and a point outside the grab all give an invalid colour.
    if (item == nullptr || item->window() == nullptr) return {};
    QImage whole = item->window()->grabWindow();
    // What the opaque window shows: its colour channels as they are. A window without an alpha
    // channel never shows the alpha byte, and a backend may leave there what a picture held.
    switch (whole.format()) {
        // Only the format label changes, not the bytes, so a red pixel stored with alpha 0 reads
        // as opaque red.
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied: whole.reinterpretAsFormat(QImage::Format_RGB32); break;
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied: whole.reinterpretAsFormat(QImage::Format_RGBX8888); break;
        default: break;
    }
    // The grab is in device pixels: at a ratio of 2 the scene point (10, 20) is pixel (20, 40).
    const QPointF scene = item->mapToScene(point) * whole.devicePixelRatio();
    const QPoint pixel = scene.toPoint();
    if (!whole.rect().contains(pixel)) return {};
    return whole.pixelColor(pixel);
}

int PreviewQuickFixture::mostPicturesHeldWhileBlocked(int count, int blockMs) {
    // The road the application takes: a producer's pictures through a pipeline and its stream
    // control view model into the preview model and the surface. A second view model over a
    // producer the test drives, so that the live capture stays for its own test.
    auto capture = std::make_shared<FakeProducer>();
    auto deps = streamControlQuickDependencies(*sandbox_, hub_, sandbox_->environment(capture));
    deps.fetchAvailableSources = []() -> Task<std::vector<StreamSourceDescriptor>> {
        co_return std::vector<StreamSourceDescriptor>{};
    };
    deps.mainDisplayID = [] { return std::optional<std::uint32_t>(); };
    auto road = StreamControlViewModel::create(std::move(deps), preview_);
    syncWait(road->pipeline()->startCapturePreview());

    std::vector<VideoFrame> made;
    made.reserve(static_cast<std::size_t>(count));
    std::atomic<int> most{0};
    std::mutex madeLock;
    // The vector keeps one reference to each picture, so a count above 1 means that something else
    // has it too. Inside the loop that includes the worker's own local handle to the newest
    // picture.
    const auto held = [&] {
        std::lock_guard lock(madeLock);
        return static_cast<int>(std::count_if(made.begin(), made.end(), [](const VideoFrame& f) { return f.useCount() > 1; }));
    };
    std::atomic<bool> started{false};
    std::thread worker([&] {
        QThread::currentThread()->setObjectName(QStringLiteral("picture-pusher"));
        started = true;
        for (int i = 0; i < count; ++i) {
            VideoFrame frame = pictureOf(256, 256, [i](int) { return static_cast<std::uint32_t>(0xff000000u | i); });
            {
                std::lock_guard lock(madeLock);
                made.push_back(frame);
            }
            capture->deliver(frame, static_cast<std::uint64_t>(i + 1));
            // Until the join the worker alone writes this, so the separate load and store lose no
            // update.
            most = std::max(most.load(), held());
            // Spreads the pictures over the blocked time: 20 in 100 ms gives 5 ms each. The inner
            // maximum avoids dividing by zero, the outer one keeps a pause of at least 1 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, blockMs / std::max(1, count))));
        }
    });
    while (!started) std::this_thread::yield();
    // The GUI thread is blocked: nothing reaches the surface meanwhile.
    QThread::msleep(static_cast<unsigned long>(blockMs));
    worker.join();
    // The worker's handles are gone and the event loop has not run yet, so this counts what still
    // waits for this thread.
    most = std::max(most.load(), held());
    // Afterwards the surface shows the newest and the others are all gone again.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    // Stopped while the view model and the producer it draws from still exist.
    syncWait(road->pipeline()->stopAll());
    return most.load();
}

QString PreviewQuickFixture::surfaceSize() const {
    const auto size = preview_->surfaceSize.get();
    if (!size) return QStringLiteral("unset");
    return QStringLiteral("%1x%2").arg(size->width).arg(size->height);
}

void PreviewQuickFixture::startLiveCapture() {
    // Must come before the load, because the source fetch reads the flag and returns an empty list
    // while it is false.
    liveSources_ = true;
    model_->loadSources();
}

QUrl PreviewQuickFixture::videoClip() {
    if (!media_) media_ = std::make_unique<MediaFixtures>();
    return QUrl::fromLocalFile(QString::fromStdString(media_->clip(30).string()));
}

}  // namespace ulvano::testing

#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <memory>

#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModelObject.h"

class QQuickItem;

namespace ulvano {
class DeviceHubManager;
}

namespace ulvano::testing {

class FakeDiscovery;
class MediaFixtures;
class FakeLinkFactory;
class PipelineSandbox;

// The real preview and stream control view models with their QML faces, over the product's
// pipeline capturing the test's X display and a hub with fake discovery. One per test file (QML
// singleton `Fixture`); everything runs on the GUI thread's main queue.
class PreviewQuickFixture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ulvano::PreviewViewModelObject* previewViewModel READ previewViewModel CONSTANT)
    Q_PROPERTY(ulvano::StreamControlViewModelObject* streamControlViewModel READ streamControlViewModel CONSTANT)
    // "-software" when the software scene graph draws, so both runs keep their screenshots.
    Q_PROPERTY(QString screenshotSuffix READ screenshotSuffix CONSTANT)

public:
    explicit PreviewQuickFixture(QObject* parent = nullptr);
    ~PreviewQuickFixture() override;

    PreviewViewModelObject* previewViewModel() const { return previewFace_; }
    StreamControlViewModelObject* streamControlViewModel() const { return streamFace_; }
    QString screenshotSuffix() const;

    // A width × height picture of one colour whose alpha bytes hold `alphaByte` (a capture need
    // not fill them), shown as a raw preview picture.
    Q_INVOKABLE void pushPicture(int width, int height, const QColor& color, int alphaByte);
    // A picture whose left half is `left` and right half `right`.
    Q_INVOKABLE void pushSplitPicture(int width, int height, const QColor& left, const QColor& right);
    // As the media engine reports its progress.
    Q_INVOKABLE void reportVideoProgress(double currentTime, double duration, bool isPlaying);
    Q_INVOKABLE void setMetrics(double fps, double latencyMs, double bitrateMbps, qint64 dropped, double cpu,
                                double gpu);
    Q_INVOKABLE void resetStream();
    // The colour at `point` (item coordinates) in a grab of the item's window.
    Q_INVOKABLE QColor grabbedColor(QQuickItem* item, const QPointF& point) const;
    // A worker pushes `count` pictures of 256 × 256 while the GUI thread sleeps `blockMs`; the
    // answer is the most pictures that were alive (held anywhere but by the worker) at once.
    Q_INVOKABLE int mostPicturesHeldWhileBlocked(int count, int blockMs);
    // The size the preview surfaces last reported to the model, "<w>x<h>", or "unset".
    Q_INVOKABLE QString surfaceSize() const;
    // Scans the test's X display, which selects it and starts the live preview.
    Q_INVOKABLE void startLiveCapture();
    // A short H.264 clip on disk, made on first use, to import as a video source.
    Q_INVOKABLE QUrl videoClip();

private:
    std::unique_ptr<PipelineSandbox> sandbox_;
    std::shared_ptr<FakeDiscovery> discovery_;
    std::shared_ptr<FakeLinkFactory> links_;
    std::shared_ptr<DeviceHubManager> hub_;
    std::shared_ptr<PreviewViewModel> preview_;
    std::shared_ptr<StreamControlViewModel> model_;
    PreviewViewModelObject* previewFace_ = nullptr;
    StreamControlViewModelObject* streamFace_ = nullptr;
    bool liveSources_ = false;
    std::unique_ptr<MediaFixtures> media_;
};

}  // namespace ulvano::testing

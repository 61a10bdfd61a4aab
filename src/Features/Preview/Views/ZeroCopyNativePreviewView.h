#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Features/Preview/ViewModels/StreamRenderFrame.h"
#include "Platform/Observable/Subscription.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// The preview surface: the newest picture of the preview model, fitted inside the item with its
// aspect kept, on black. Each picture becomes one texture, made in updatePaintNode straight from
// the picture's own pixels (no copy on the way: the texture uploads them once and lets go) and
// the texture it replaces is released. Pictures are treated as opaque: a capture need not fill
// the alpha byte. Only the newest picture waits here; a GUI thread that falls behind skips
// pictures instead of collecting them.
//
// The surface tells the model the size in pixels it shows pictures at, so that the pipeline
// scales them down on its own thread before they get here, and 0 × 0 while nobody sees it (the
// surface hidden or gone, its window hidden or minimised), so that none are made meanwhile.
class ZeroCopyNativePreviewView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ulvano::PreviewViewModelObject* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The size of the picture shown last (0 × 0 before the first).
    Q_PROPERTY(int pictureWidth READ pictureWidth NOTIFY pictureSizeChanged)
    Q_PROPERTY(int pictureHeight READ pictureHeight NOTIFY pictureSizeChanged)

public:
    explicit ZeroCopyNativePreviewView(QQuickItem* parent = nullptr);
    ~ZeroCopyNativePreviewView() override;

    PreviewViewModelObject* viewModel() const { return viewModel_; }
    // Subscribes once to the model's pictures; a different model replaces the subscription.
    void setViewModel(PreviewViewModelObject* model);
    int pictureWidth() const { return pictureWidth_; }
    int pictureHeight() const { return pictureHeight_; }

    // GUI thread: the picture to show next, replacing one not yet drawn.
    void show(const StreamRenderFrame& frame);

    // For measurements, from any thread: the capture timestamp of the picture in the scene
    // graph's newest texture, and how many textures were made.
    std::uint64_t textureTimestampNs() const { return textureTimestampNs_.load(std::memory_order_acquire); }
    std::uint64_t texturesMade() const { return texturesMade_.load(std::memory_order_acquire); }

signals:
    void viewModelChanged();
    void pictureSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    // Tells the model the size pictures are shown at now (0 × 0 when nobody sees them).
    void reportSurfaceSize();
    void reportSurfaceSize(const QQuickWindow* win);

    void publishSize(PreviewViewModel& model, PreviewViewModel::SurfaceSize size);
    // Follows the window's visibility (hidden, minimised, shown).
    void watchWindow(QQuickWindow* win);

    QPointer<QQuickWindow> watchedWindow_;
    // What this surface last told its model; none before it was first seen.
    std::optional<PreviewViewModel::SurfaceSize> reported_;
    QMetaObject::Connection windowVisibility_;
    QPointer<PreviewViewModelObject> viewModel_;
    Subscription frames_;
    // Written on the GUI thread; read in updatePaintNode while the GUI thread waits for it.
    std::optional<VideoFrame> pending_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    std::atomic<std::uint64_t> textureTimestampNs_{0};
    std::atomic<std::uint64_t> texturesMade_{0};
};

}  // namespace ulvano

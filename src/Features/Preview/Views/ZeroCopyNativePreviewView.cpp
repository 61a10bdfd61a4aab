#include "Features/Preview/Views/ZeroCopyNativePreviewView.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QSGTransformNode>

#include <cmath>
#include <memory>

#include "Features/Preview/Views/PreviewFormat.h"

namespace ulvano {

namespace {

// The black backdrop, the picture on it, and the one texture the picture node shows. A
// transform node (an identity one) rather than a plain node: the software renderer places a
// child added after the first frame by the state it keeps for its parent, and it keeps one only
// for transform, clip and opacity nodes; below a plain node the picture landed at the window's
// top-left corner.
class PreviewNode final : public QSGTransformNode {
public:
    explicit PreviewNode(QQuickWindow* window) : backdrop(window->createRectangleNode()) {
        backdrop->setColor(Qt::black);
        appendChildNode(backdrop);
    }
    ~PreviewNode() override = default;  // children go with the node; the texture goes with `texture`

    QSGRectangleNode* backdrop;
    QSGImageNode* picture = nullptr;
    std::unique_ptr<QSGTexture> texture;
    QSize pictureSize;
};

void releasePicture(void* info) { delete static_cast<VideoFrame*>(info); }

// The picture's pixels as an opaque 32-bit image, without copying them: the image keeps its
// own reference to the frame until the texture has uploaded it and lets the image go.
QImage imageOf(const VideoFrame& frame) {
    auto* keep = new VideoFrame(frame);
    return QImage(keep->data(), keep->width(), keep->height(), keep->stride(), QImage::Format_RGB32, releasePicture,
                  keep);
}

QRectF fittedRect(const QRectF& bounds, QSize picture) {
    if (picture.isEmpty()) return {};
    const auto size = previewformat::fitSize(bounds.width(), bounds.height(),
                                             static_cast<double>(picture.width()) / picture.height());
    return {bounds.x() + (bounds.width() - size.width) / 2, bounds.y() + (bounds.height() - size.height) / 2,
            size.width, size.height};
}

}  // namespace

ZeroCopyNativePreviewView::ZeroCopyNativePreviewView(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

ZeroCopyNativePreviewView::~ZeroCopyNativePreviewView() {
    if (viewModel_) publishSize(*viewModel_->model(), PreviewViewModel::SurfaceSize{});
}

void ZeroCopyNativePreviewView::setViewModel(PreviewViewModelObject* model) {
    if (viewModel_ == model) return;
    if (viewModel_) {
        disconnect(viewModel_, nullptr, this, nullptr);
        publishSize(*viewModel_->model(), PreviewViewModel::SurfaceSize{});
        reported_.reset();
    }
    frames_.cancel();
    viewModel_ = model;
    if (model) {
        frames_ = model->subscribeFrames([this](const StreamRenderFrame& frame) { show(frame); });
        // The model's face may go first: the subscription goes with it.
        connect(model, &QObject::destroyed, this, [this] { frames_.cancel(); });
    }
    // A surface made in C++ with its parent already in a window heard of no scene change.
    if (watchedWindow_ != window()) watchWindow(window());
    reportSurfaceSize();
    emit viewModelChanged();
}

void ZeroCopyNativePreviewView::watchWindow(QQuickWindow* win) {
    disconnect(windowVisibility_);
    watchedWindow_ = win;
    if (win != nullptr) {
        windowVisibility_ = connect(win, &QWindow::visibilityChanged, this, [this] { reportSurfaceSize(); });
    }
}

void ZeroCopyNativePreviewView::reportSurfaceSize() { reportSurfaceSize(window()); }

void ZeroCopyNativePreviewView::reportSurfaceSize(const QQuickWindow* win) {
    if (!viewModel_) return;
    PreviewViewModel::SurfaceSize size;
    const bool seen = win != nullptr && isVisible() && win->visibility() != QWindow::Hidden &&
                      win->visibility() != QWindow::Minimized;
    if (seen) {
        const qreal ratio = win->effectiveDevicePixelRatio();
        size.width = static_cast<int>(std::ceil(width() * ratio));
        size.height = static_cast<int>(std::ceil(height() * ratio));
    }
    publishSize(*viewModel_->model(), size);
}

void ZeroCopyNativePreviewView::publishSize(PreviewViewModel& model, PreviewViewModel::SurfaceSize size) {
    const auto current = model.surfaceSize.get();
    // A surface nobody sees speaks only for itself: it does not take the size away from
    // another surface of the same model that reported after it.
    const bool seen = size.width > 0 && size.height > 0;
    if (!seen && current != reported_) return;
    if (current != size) model.surfaceSize.set(size);
    reported_ = size;
}

void ZeroCopyNativePreviewView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    switch (change) {
        case ItemSceneChange:
            watchWindow(value.window);
            reportSurfaceSize(value.window);
            break;
        case ItemVisibleHasChanged:
        case ItemDevicePixelRatioHasChanged: reportSurfaceSize(); break;
        default: break;
    }
}

void ZeroCopyNativePreviewView::show(const StreamRenderFrame& frame) {
    const VideoFrame& picture = frame.picture();
    if (!picture || picture.width() <= 0 || picture.height() <= 0) return;
    pending_ = picture;
    if (picture.width() != pictureWidth_ || picture.height() != pictureHeight_) {
        pictureWidth_ = picture.width();
        pictureHeight_ = picture.height();
        emit pictureSizeChanged();
    }
    update();
}

void ZeroCopyNativePreviewView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        reportSurfaceSize();
        update();
    }
}

QSGNode* ZeroCopyNativePreviewView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* win = window();
    if (win == nullptr) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<PreviewNode*>(old);
    if (node == nullptr) node = new PreviewNode(win);

    if (pending_) {
        const VideoFrame picture = std::exchange(pending_, std::nullopt).value();
        std::unique_ptr<QSGTexture> texture(win->createTextureFromImage(imageOf(picture)));
        if (texture) {
            texture->setFiltering(QSGTexture::Linear);
            // A node joins the tree only with its texture set: a renderer may look at it at once.
            const bool added = node->picture == nullptr;
            if (added) {
                node->picture = win->createImageNode();
                node->picture->setOwnsTexture(false);
            }
            node->picture->setTexture(texture.get());
            node->picture->setFiltering(QSGTexture::Linear);
            if (added) node->appendChildNode(node->picture);
            // The texture shown until now is no longer drawn: release it and its memory.
            node->texture = std::move(texture);
            node->pictureSize = QSize(picture.width(), picture.height());
            textureTimestampNs_.store(picture.timestampNs(), std::memory_order_release);
            texturesMade_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    const QRectF bounds = boundingRect();
    node->backdrop->setRect(bounds);
    if (node->picture != nullptr) node->picture->setRect(fittedRect(bounds, node->pictureSize));
    return node;
}

}  // namespace ulvano

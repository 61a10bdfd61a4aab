/*
 * Answers QML's image requests: the id is cut from the address, looked up in the view model's
 * current lists, and the item's thumbnail is copied into a QImage and scaled on request.
 */
#include "Features/StreamControl/ViewModels/SourceThumbnailProvider.h"

#include <QUrl>

#include "Features/StreamControl/ViewModels/SourceSelection.h"

namespace ulvano {

SourceThumbnailProvider::SourceThumbnailProvider(std::weak_ptr<StreamControlViewModel> model)
    : QQuickImageProvider(QQuickImageProvider::Image), model_(std::move(model)) {}

QImage SourceThumbnailProvider::toImage(const VideoFrame& picture) {
    if (!picture || picture.width() < 1 || picture.height() < 1) return {};
    // BGRA in memory is Qt's 32-bit ARGB on a little-endian machine.
    const QImage view(picture.data(), picture.width(), picture.height(), picture.stride(), QImage::Format_ARGB32);
    // The view only borrows the frame's pixels; the copy owns its own and outlives the frame.
    return view.copy();
}

QImage SourceThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto model = model_.lock();
    if (!model) return {};
    const std::string sourceID = QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 0, 0).toUtf8()).toStdString();
    // SourceLists holds references, so these copies must live until the lookup is done.
    const auto displays = model->availableDisplays().get();
    const auto windows = model->availableWindows().get();
    const auto media = model->availableMediaSources().get();
    const auto item = SourceLists{displays, windows, media}.find(sourceID);
    QImage image = item ? toImage(item->thumbnail()) : QImage();
    // Reports the unscaled size, hence before scaling.
    if (size) *size = image.size();
    // A side of 0 falls back to the image's own: 400x200 requested at 100x0 is fitted into
    // 100x200, giving 100x50.
    if (!image.isNull() && requestedSize.isValid() && (requestedSize.width() > 0 || requestedSize.height() > 0))
        image = image.scaled(requestedSize.width() > 0 ? requestedSize.width() : image.width(),
                             requestedSize.height() > 0 ? requestedSize.height() : image.height(),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace ulvano

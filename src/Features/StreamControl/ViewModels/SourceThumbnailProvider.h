#pragma once

#include <QQuickImageProvider>

#include <memory>

#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano {

// Serves the thumbnails of the source lists to QML as "image://sourcethumbnails/<id>/<n>",
// the address the source rows carry in their thumbnailUrl role (<id> percent-encoded, <n> only
// makes a changed row's address new). Register it once on the engine under "sourcethumbnails".
// Safe on QML's image threads: it reads the lists' current values only.
class SourceThumbnailProvider final : public QQuickImageProvider {
public:
    static constexpr const char* providerName = "sourcethumbnails";

    explicit SourceThumbnailProvider(std::weak_ptr<StreamControlViewModel> model);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // A copy of a BGRA picture as a QImage; a null image for an empty picture.
    static QImage toImage(const VideoFrame& picture);

private:
    const std::weak_ptr<StreamControlViewModel> model_;
};

}  // namespace ulvano

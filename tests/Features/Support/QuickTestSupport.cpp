/*
 * Takes a picture of an item by grabbing its whole window and cutting the item's area out, so what
 * is drawn over the item shows too.
 */
#include "QuickTestSupport.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

namespace ulvano::testing {

QuickTestSupport::QuickTestSupport(QString screenshotDir, QObject* parent)
    : QObject(parent), screenshotDir_(std::move(screenshotDir)) {}

QString QuickTestSupport::saveScreenshot(QQuickItem* item, const QString& name) const {
    // A slash is refused because the name must stay a plain file name inside the screenshot
    // folder.
    if (item == nullptr || item->window() == nullptr || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return {};
    }
    QQuickWindow* window = item->window();
    const QImage whole = window->grabWindow();
    if (whole.isNull()) return {};
    const qreal ratio = whole.devicePixelRatio();
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // The grab is in device pixels, the item's area in logical ones: at ratio 2, x 10 and width
    // 100 become 20 and 200.
    const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                       qRound(area.height() * ratio));
    const QImage picture = whole.copy(pixels.intersected(whole.rect()));
    if (!QDir().mkpath(screenshotDir_)) return {};
    const QString path = QDir(screenshotDir_).filePath(name + QStringLiteral(".png"));
    return picture.save(path) ? path : QString();
}

}  // namespace ulvano::testing

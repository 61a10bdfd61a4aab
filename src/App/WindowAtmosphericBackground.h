#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// The main window's background: the window colour with two soft rose glows at the top-right
// corner and two teal ones at the bottom-left, stronger in the dark scheme.
//
// The two blurred circles are rendered once per scheme into small pictures; a resize only
// draws those pictures and two radial gradients again, into a texture a quarter of the
// window's size that the scene graph stretches (the picture has no detail a finer one would
// show).
class WindowAtmosphericBackground : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY baseColorChanged)

public:
    explicit WindowAtmosphericBackground(QQuickItem* parent = nullptr);

    bool dark() const { return dark_; }
    void setDark(bool dark);
    QColor baseColor() const { return baseColor_; }
    void setBaseColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The scheme's blurred circles: index 0 the rose one, 1 the teal one; each picture covers
    // `spriteExtent` times the circle's diameter, centred on the circle.
    static const QImage& blurredCircle(int which, bool dark);
    static constexpr double spriteExtent = 1.5;

signals:
    void darkChanged();
    void baseColorChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateTextureSize();

    bool dark_ = true;
    QColor baseColor_ = QColor(0x1c, 0x1c, 0x1e);
};

}  // namespace ulvano

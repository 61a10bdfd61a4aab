/*
 * Splits the work of painting a window backdrop into a costly part done once and a cheap part done
 * at each paint. The colour tables pass through addStops() into either radial glows, filled
 * straight into the item, or the linear gradients of two discs, which are blurred with repeated
 * box passes and kept as pictures. paint() lays down the base colour, then a glow and a scaled
 * disc for each corner, placed by AtmosphereLayout. The setters and geometry changes only store
 * values and request that repaint.
 */
#include "App/WindowAtmosphericBackground.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "App/AtmosphereLayout.h"

namespace ulvano {
namespace {

constexpr int kTextureDivisor = 4;
// Sized to leave the blur room to spread: 192 / 1.5 gives a disc 128 pixels across with a 32-pixel
// margin on each side.
constexpr int kSpriteSize = 192;

// Both schemes share a stop's colour and differ only in its opacity.
struct Stop {
    double location;
    double red, green, blue;
    double darkOpacity, lightOpacity;
};

QColor colour(const Stop& stop, bool dark) {
    return QColor::fromRgbF(float(stop.red), float(stop.green), float(stop.blue),
                            float(dark ? stop.darkOpacity : stop.lightOpacity));
}

// The stops end in a clear colour: the last colour with no opacity, so the fade carries no
// dark fringe.
template <std::size_t N>
void addStops(QGradient& gradient, const std::array<Stop, N>& stops, bool dark) {
    for (const Stop& stop : stops) gradient.setColorAt(stop.location, colour(stop, dark));
    // Needs a table with at least one stop, the last before 1.0, so that a stretch remains for the
    // fade: in the dark scheme kRoseCircle falls from 0.15 at 0.5 to 0 at 1.0.
    QColor clear = colour(stops.back(), dark);
    clear.setAlphaF(0);
    gradient.setColorAt(1.0, clear);
}

constexpr std::array<Stop, 4> kRoseGlow{{
    {0.00, 1.00, 0.35, 0.45, 0.35, 0.20},
    {0.22, 0.95, 0.40, 0.52, 0.24, 0.14},
    {0.48, 0.88, 0.35, 0.55, 0.12, 0.07},
    {0.72, 0.75, 0.30, 0.50, 0.04, 0.02},
}};
constexpr std::array<Stop, 2> kRoseCircle{{
    {0.0, 1.00, 0.38, 0.48, 0.28, 0.18},
    {0.5, 0.92, 0.42, 0.58, 0.15, 0.10},
}};
constexpr std::array<Stop, 4> kTealGlow{{
    {0.00, 0.00, 0.90, 0.82, 0.40, 0.25},
    {0.20, 0.00, 0.76, 0.80, 0.28, 0.16},
    {0.45, 0.02, 0.52, 0.70, 0.16, 0.09},
    {0.72, 0.04, 0.35, 0.58, 0.06, 0.03},
}};
constexpr std::array<Stop, 3> kTealCircle{{
    {0.0 / 3, 0.00, 0.92, 0.85, 0.30, 0.20},
    {1.0 / 3, 0.00, 0.65, 0.75, 0.18, 0.11},
    {2.0 / 3, 0.05, 0.40, 0.65, 0.06, 0.04},
}};

// One pass of a box blur along rows (or columns), premultiplied, edges clamped.
void boxBlur(QImage& image, int radius, bool horizontal) {
    const int width = image.width(), height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        // Results are written back into the same pixels, so the sums must read from this copy or
        // they would take in values already blurred.
        for (int i = 0; i < length; ++i) line[std::size_t(i)] = pixel(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](QRgb p, int sign) {
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        auto at = [&](int i) { return line[std::size_t(std::clamp(i, 0, length - 1))]; };
        // Fills the window around pixel 0. With radius 2 it takes indices -2 to 2, and clamping
        // counts pixel 0 three times.
        for (int i = -radius; i <= radius; ++i) add(at(i), 1);
        for (int i = 0; i < length; ++i) {
            // Dividing premultiplied sums by one common window, rounding down, keeps each colour
            // no greater than its alpha, as the format requires.
            pixel(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            // Sliding the window costs one removal and one addition per pixel, whatever the
            // radius.
            add(at(i - radius), -1);
            add(at(i + radius + 1), 1);
        }
    }
}

// A circle filled with a diagonal gradient, blurred by `blurRadius` (in the circle's own
// proportion: blur / diameter).
QImage renderBlurredCircle(const QGradientStops& stops, bool fromTopRight, double blurToDiameter) {
    QImage image(kSpriteSize, kSpriteSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double diameter = kSpriteSize / WindowAtmosphericBackground::spriteExtent;
    const QRectF circle((kSpriteSize - diameter) / 2, (kSpriteSize - diameter) / 2, diameter, diameter);
    // The ends are corners of the bounding square, outside the disc, so the disc itself shows only
    // about 0.15 to 0.85 of the gradient.
    QLinearGradient gradient(fromTopRight ? circle.topRight() : circle.bottomLeft(),
                             fromTopRight ? circle.bottomLeft() : circle.topRight());
    gradient.setStops(stops);
    {
        // The enclosing block ends the painter before boxBlur() touches the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(circle);
    }
    // Three box passes come close to a Gaussian of the blur radius.
    const int radius = std::max(1, int(std::lround(blurToDiameter * diameter / 2)));
    // The box radius is half the blur radius in sprite pixels: a ratio of 0.1 gives 0.1 * 128 / 2
    // = 6.4, rounded to 6.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
    return image;
}

}  // namespace

WindowAtmosphericBackground::WindowAtmosphericBackground(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setSmooth(true);
    // Holds because paint() first fills the whole rectangle; the texture is not cleared
    // beforehand.
    setOpaquePainting(true);
}

void WindowAtmosphericBackground::setDark(bool dark) {
    if (dark_ == dark) return;
    dark_ = dark;
    emit darkChanged();
    update();
}

void WindowAtmosphericBackground::setBaseColor(const QColor& color) {
    if (baseColor_ == color) return;
    baseColor_ = color;
    emit baseColorChanged();
    update();
}

void WindowAtmosphericBackground::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    updateTextureSize();
}

void WindowAtmosphericBackground::updateTextureSize() {
    // Rounds up and keeps at least one pixel: 1240 x 780 gives 310 x 195, and an item with no size
    // yet gives 1 x 1.
    const QSize size(std::max(1, int(std::ceil(width() / kTextureDivisor))),
                     std::max(1, int(std::ceil(height() / kTextureDivisor))));
    setTextureSize(size);
    update();
}

const QImage& WindowAtmosphericBackground::blurredCircle(int which, bool dark) {
    // Built on first use, on the render thread that paints; four small pictures for the
    // process's life.
    static const std::array<QImage, 4> sprites = [] {
        std::array<QImage, 4> result;
        for (int scheme = 0; scheme < 2; ++scheme) {
            const bool isDark = scheme == 0;
            // Only carries the stops; renderBlurredCircle() sets the direction.
            QGradient rose = QLinearGradient();
            addStops(rose, kRoseCircle, isDark);
            QGradient teal = QLinearGradient();
            addStops(teal, kTealCircle, isDark);
            // In proportion to the circles of a window at its default size.
            const AtmosphereLayout reference = AtmosphereLayout::forSize(1240, 780);
            result[std::size_t(scheme * 2)] = renderBlurredCircle(
                rose.stops(), true, reference.roseCircle.blurRadius / reference.roseCircle.diameter);
            result[std::size_t(scheme * 2 + 1)] = renderBlurredCircle(
                teal.stops(), false, reference.tealCircle.blurRadius / reference.tealCircle.diameter);
        }
        return result;
    }();
    // Must match the order filled above: dark rose, dark teal, light rose, light teal. Light teal
    // is 2 + 1 = 3.
    return sprites[std::size_t((dark ? 0 : 2) + (which == 0 ? 0 : 1))];
}

void WindowAtmosphericBackground::paint(QPainter* painter) {
    // Item coordinates, not texture pixels: Qt scales the painter to the smaller texture.
    const double w = width(), h = height();
    const AtmosphereLayout layout = AtmosphereLayout::forSize(w, h);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->fillRect(QRectF(0, 0, w, h), baseColor_);

    const auto drawGlow = [&](const AtmosphereLayout::Glow& glow, auto& stops) {
        const QPointF centre(glow.centre.x, glow.centre.y);
        // Position 0 lies at startRadius and 1 at endRadius. Beyond that the clear last stop
        // continues, so filling the whole item leaves the rest unchanged.
        QRadialGradient gradient(centre, glow.endRadius, centre, glow.startRadius);
        addStops(gradient, stops, dark_);
        painter->fillRect(QRectF(0, 0, w, h), gradient);
    };
    // The circle's picture was blurred once, in proportion to its size at the window's default
    // width; here it is only scaled.
    const auto drawCircle = [&](int which, const AtmosphereLayout::Circle& circle) {
        // Scales up by the margin built into the sprite, so the disc keeps its layout size: a
        // diameter of 400 draws a 600-wide picture.
        const double extent = circle.diameter * spriteExtent;
        painter->drawImage(QRectF(circle.centre.x - extent / 2, circle.centre.y - extent / 2, extent, extent),
                           blurredCircle(which, dark_));
    };
    drawGlow(layout.roseGlow, kRoseGlow);
    drawCircle(0, layout.roseCircle);
    drawGlow(layout.tealGlow, kTealGlow);
    drawCircle(1, layout.tealCircle);
}

}  // namespace ulvano

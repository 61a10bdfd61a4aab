#pragma once

#include <optional>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace ulvano {

class DefaultsStore;

// Where the main window was: its place and size when normal (also the place under a maximised
// window, where an unmaximise goes back to) and whether it was maximised.
struct WindowPlace {
    QRect normal;
    bool maximised = false;
    bool operator==(const WindowPlace&) const = default;
};

// Kept with the settings, so that the window comes back where it was at the next start.
inline constexpr const char* windowPlaceKey = "com.ulvano.window_place";

// The stored place; none when nothing is stored or what is there is not a place (a hand-edited
// value of another shape, a side of no size or one far beyond any screen).
std::optional<WindowPlace> readWindowPlace(const DefaultsStore& store);
void writeWindowPlace(DefaultsStore& store, const WindowPlace& place);

// How the window opens: at its stored size (no smaller than `minimum`, no larger than the screen
// it was on), at its stored position while enough of its top edge is on one of `screens` to be
// dragged, else where the window manager puts a new window, and maximised when it was. With
// nothing stored: `firstSize`, placed by the window manager.
struct OpeningPlace {
    QSize size;
    std::optional<QPoint> position;
    bool maximised = false;
};
OpeningPlace openingPlace(const std::optional<WindowPlace>& stored, const QList<QRect>& screens, QSize firstSize,
                          QSize minimum);

}  // namespace ulvano

#include "App/WindowPlace.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/DefaultsStore.h"

namespace ulvano {
namespace {

// Far beyond any screen's coordinates: a value past it was not written by the application.
constexpr double kLargestCoordinate = 100000;

std::optional<int> coordinate(const nlohmann::json& place, const char* name, double least) {
    const auto found = place.find(name);
    if (found == place.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < least || value > kLargestCoordinate) return std::nullopt;
    return static_cast<int>(std::lround(value));
}

// The part of the window's top edge (where its title bar is) that a user can grab on `screen`.
bool grabbableOn(const QRect& place, const QRect& screen) {
    const QRect top(place.topLeft(), QSize(place.width(), std::min(place.height(), 48)));
    const QRect shown = top.intersected(screen);
    return shown.width() >= std::min(place.width(), 120) && shown.height() >= std::min(top.height(), 24);
}

}  // namespace

std::optional<WindowPlace> readWindowPlace(const DefaultsStore& store) {
    const auto value = store.value(windowPlaceKey);
    if (!value || !value->is_object()) return std::nullopt;
    const auto x = coordinate(*value, "x", -kLargestCoordinate), y = coordinate(*value, "y", -kLargestCoordinate);
    const auto width = coordinate(*value, "width", 1), height = coordinate(*value, "height", 1);
    if (!x || !y || !width || !height) return std::nullopt;
    const auto maximised = value->find("maximised");
    return WindowPlace{QRect(*x, *y, *width, *height),
                       maximised != value->end() && maximised->is_boolean() && maximised->get<bool>()};
}

void writeWindowPlace(DefaultsStore& store, const WindowPlace& place) {
    store.setValue(windowPlaceKey, nlohmann::json{{"x", place.normal.x()},
                                                  {"y", place.normal.y()},
                                                  {"width", place.normal.width()},
                                                  {"height", place.normal.height()},
                                                  {"maximised", place.maximised}});
}

OpeningPlace openingPlace(const std::optional<WindowPlace>& stored, const QList<QRect>& screens, QSize firstSize,
                          QSize minimum) {
    if (!stored) return {firstSize, std::nullopt, false};
    const QRect place = stored->normal;
    const auto holding = std::find_if(screens.begin(), screens.end(),
                                      [&](const QRect& screen) { return grabbableOn(place, screen); });
    OpeningPlace opening{place.size(), std::nullopt, stored->maximised};
    if (holding != screens.end()) opening.position = place.topLeft();
    // Never larger than the screen it comes back on (a smaller screen than last time), never
    // smaller than the window can be.
    if (const QRect* screen = holding != screens.end() ? &*holding : (screens.isEmpty() ? nullptr : &screens.front())) {
        opening.size = opening.size.boundedTo(screen->size());
    }
    opening.size = opening.size.expandedTo(minimum);
    return opening;
}

}  // namespace ulvano

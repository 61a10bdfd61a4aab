#include "App/QtAppearanceSink.h"

namespace ulvano {

void QtAppearanceSink::applyAppearance(std::optional<ColorScheme> scheme) {
    constexpr int kLight = 0, kDark = 1, kSystem = 2;
    const int theme = !scheme ? kSystem : *scheme == ColorScheme::dark ? kDark : kLight;
    if (theme == materialTheme_) return;
    materialTheme_ = theme;
    emit materialThemeChanged();
}

}  // namespace ulvano

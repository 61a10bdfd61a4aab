#include "Features/Style/WidgetPalette.h"

namespace ulvano {

QPalette widgetPalette(const QColor& surface, const QColor& text, const QColor& secondaryText, const QColor& accent) {
    QPalette palette;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase}) {
        palette.setColor(role, surface);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, text);
        palette.setColor(QPalette::Inactive, role, text);
        palette.setColor(QPalette::Disabled, role, secondaryText);
    }
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // The frame and separator shades, and the etched shadow some styles draw under disabled text,
    // derived from the surface so that none of them shows up light on a dark menu.
    const bool darkSurface = surface.lightnessF() < 0.5;
    palette.setColor(QPalette::Light, darkSurface ? surface.lighter(130) : surface.lighter(110));
    palette.setColor(QPalette::Midlight, darkSurface ? surface.lighter(115) : surface.darker(105));
    palette.setColor(QPalette::Mid, darkSurface ? surface.lighter(150) : surface.darker(130));
    palette.setColor(QPalette::Dark, darkSurface ? surface.darker(150) : surface.darker(160));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::Light, surface);
    return palette;
}

}  // namespace ulvano

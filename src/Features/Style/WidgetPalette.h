#pragma once

#include <QColor>
#include <QPalette>

namespace ulvano {

// A palette for the widgets the application shows (the tray's menu, the file dialog) from its
// own colours: the surface, the text, the dimmer text of what cannot be chosen, and the accent
// that marks the entry under the pointer.
QPalette widgetPalette(const QColor& surface, const QColor& text, const QColor& secondaryText, const QColor& accent);

}  // namespace ulvano

#pragma once

#include <QString>

namespace ulvano {

// The name of the single-copy socket: one running copy per display, so a launch on another X
// display (another seat or session of the same user, a nested server) starts a window of its
// own there instead of raising one the user cannot see. `platform` is Qt's platform name
// ("xcb", "offscreen", ...); `x11Display` is $DISPLAY. The same display written differently
// (":1", ":1.0", "unix:1") gives the same name.
QString singleInstanceName(const QString& platform, const QString& x11Display);

}  // namespace ulvano

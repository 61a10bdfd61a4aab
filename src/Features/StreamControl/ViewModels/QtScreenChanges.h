#pragma once

#include <functional>
#include <vector>

#include "Platform/Observable/Subscription.h"

namespace ulvano {

// The screens as the Qt GUI application sees them (on X11 Qt follows RandR's screen-change
// events), for the stream control view model's frame-rate detection.

// Calls `handler` on the GUI thread whenever a screen comes or goes, or a screen's refresh rate
// or geometry changes, until the subscription ends. Needs a QGuiApplication.
Subscription observeQtScreenChanges(std::function<void()> handler);

// The refresh rate of each screen in Hz (0 where the server reports none, as Xvfb does).
std::vector<double> qtScreenRefreshRates();

}  // namespace ulvano

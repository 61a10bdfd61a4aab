#pragma once

#include <algorithm>

namespace ulvano {

// Where the window background's four glows sit for a window of a size: two rose ones at the
// top-right corner and two teal ones at the bottom-left, all scaled by the window's larger side.
struct AtmosphereLayout {
    struct Point {
        double x = 0, y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct Glow {
        Point centre;
        double startRadius = 0;
        double endRadius = 0;
    };
    struct Circle {
        Point centre;
        double diameter = 0;
        double blurRadius = 0;
    };

    double span = 0;
    Glow roseGlow;
    Circle roseCircle;
    Glow tealGlow;
    Circle tealCircle;

    static AtmosphereLayout forSize(double width, double height) {
        const double span = std::max(width, height);
        return AtmosphereLayout{
            span,
            Glow{{1.08 * width, -0.08 * height}, 10, 1.35 * span},
            Circle{{width, 0}, 1.1 * span, 140},
            Glow{{-0.1 * width, 1.1 * height}, 10, 1.5 * span},
            Circle{{0, height}, 1.2 * span, 150},
        };
    }
};

}  // namespace ulvano

#pragma once

#include <vector>

namespace ulvano {

// The screens of the display server the application shows on, as far as the shared option
// types need to know them.
class HostDisplay {
public:
    virtual ~HostDisplay() = default;
    // The highest refresh rate of each connected screen, in hertz; 0 where it is unknown.
    virtual std::vector<double> screenRefreshRates() const = 0;
};

}  // namespace ulvano

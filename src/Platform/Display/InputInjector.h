#pragma once

#include <cstdint>

namespace ulvano {

// Posts pointer input to the display server as if it came from the user. Calls may be held
// back and sent together: flush() sends them and reports whether the server took them all;
// nothing here can end the process.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Whether the server can take injected input at all.
    virtual bool available() = 0;
    // Moves the pointer to root coordinates (x, y); false when it cannot be posted at all.
    virtual bool moveTo(int x, int y) = 0;
    // Presses or releases a pointer button: 1 left, 2 middle, 3 right, 4-7 the wheel
    // (4 up, 5 down, 6 left, 7 right); false when it cannot be posted at all.
    virtual bool button(std::uint8_t button, bool press) = 0;
    // Sends what the calls since the last flush posted and returns once the server has
    // handled it; false when the server refused any of it or is gone.
    virtual bool flush() = 0;
};

}  // namespace ulvano

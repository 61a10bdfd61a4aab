#pragma once

#include <cstdint>

namespace ulvano {

// Posts pointer input to the display server as if it came from the user. Each call reports
// whether the server took it; nothing here can end the process.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Whether the server can take injected input at all.
    virtual bool available() = 0;
    // Moves the pointer to root coordinates (x, y).
    virtual bool moveTo(int x, int y) = 0;
    // Presses or releases a pointer button: 1 left, 2 middle, 3 right, 4-7 the wheel
    // (4 up, 5 down, 6 left, 7 right).
    virtual bool button(std::uint8_t button, bool press) = 0;
};

}  // namespace ulvano

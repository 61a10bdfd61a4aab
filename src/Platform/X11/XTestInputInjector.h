#pragma once

#include <cstddef>
#include <memory>

#include "Platform/Display/InputInjector.h"
#include "Platform/X11/X11Connection.h"

namespace ulvano {

// Pointer input through the XTest extension. Requests are sent unchecked and go out together
// at flush(), which waits for the server once for all of them: a wheel turned a hundred clicks
// costs one round trip, not two hundred. X errors of those requests are read back at flush();
// so the connection's events are this injector's to read.
class XTestInputInjector final : public InputInjector {
public:
    explicit XTestInputInjector(std::shared_ptr<X11Connection> connection);

    bool available() override;
    bool moveTo(int x, int y) override;
    bool button(std::uint8_t button, bool press) override;
    bool flush() override;

private:
    bool fakeInput(std::uint8_t type, std::uint8_t detail, int x, int y);

    std::shared_ptr<X11Connection> connection_;
    // Requests sent since the last flush.
    std::size_t unflushed_ = 0;
};

}  // namespace ulvano

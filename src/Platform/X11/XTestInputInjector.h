#pragma once

#include <memory>

#include "Platform/Display/InputInjector.h"
#include "Platform/X11/X11Connection.h"

namespace ulvano {

// Pointer input through the XTest extension. Every request is checked, so an X error comes back
// as `false` for that call.
class XTestInputInjector final : public InputInjector {
public:
    explicit XTestInputInjector(std::shared_ptr<X11Connection> connection);

    bool available() override;
    bool moveTo(int x, int y) override;
    bool button(std::uint8_t button, bool press) override;

private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace ulvano

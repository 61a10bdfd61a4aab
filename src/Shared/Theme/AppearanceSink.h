#pragma once

#include <memory>
#include <optional>

#include "Shared/Theme/AppTheme.h"

namespace ulvano {

// Where the application-wide appearance goes: the user-interface shell installs one when it
// starts. Called on the main queue only.
class AppearanceSink {
public:
    virtual ~AppearanceSink() = default;
    // Draw every window in `scheme`; none: follow the desktop's colour-scheme setting.
    virtual void applyAppearance(std::optional<ColorScheme> scheme) = 0;

    // The process-wide hook; install(nullptr) removes the current one.
    static void install(std::shared_ptr<AppearanceSink> sink);
    // The installed sink, or null while the shell has not installed one.
    static std::shared_ptr<AppearanceSink> current();
};

}  // namespace ulvano

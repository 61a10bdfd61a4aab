#pragma once

#include <chrono>
#include <functional>

#include "Platform/Dispatch/Task.h"

namespace ulvano {

// The one way the application ends, whatever asked for it (the tray's Quit, the close dialog,
// SIGTERM/SIGINT, the end of the desktop session). Runs on the main thread once the event loop
// has ended, before the view models and the application object go away.
struct OrderlyQuit {
    // Stops every device link; the devices see the stream end.
    std::function<void()> stopDeviceLinks;
    // Stops capture, playback and encoding.
    std::function<Task<void>()> stopPipeline;
    // Writes what the preferences still hold in memory, waiting at most `preferencesLimit`.
    std::function<void()> flushPreferences;

    static constexpr std::chrono::seconds pipelineLimit{2};
    // The longest the quit waits for the settings (a folder locked by another process, a slow
    // disk); what is not written by then is named in the log.
    static constexpr std::chrono::seconds preferencesLimit{2};

    // Runs the three steps in this order; a step that fails is logged and the next one still
    // runs. The pipeline gets at most `limit`. Returns false when it had not stopped by then:
    // its threads may still be busy, so the caller must not destroy what they use.
    bool run(std::chrono::nanoseconds limit = pipelineLimit) const;
};

}  // namespace ulvano

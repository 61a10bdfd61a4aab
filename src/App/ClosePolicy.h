#pragma once

#include <optional>

#include "Shared/CommonTypes/CloseWindowAction.h"

namespace ulvano {

// What a click on the main window's close button does.
enum class CloseStep {
    hide,      // withdraw the window; the tray icon brings it back
    minimize,  // iconify it, so the desktop's task list still reaches it
    quit,      // leave through the orderly quit
    ask,       // open the close dialog
};

// The stored action decides, but a window is hidden only while a tray icon is visible: without
// one nothing could bring a hidden window back.
CloseStep decideClose(CloseWindowAction stored, bool trayIconVisible);

// The close dialog's answers.
enum class CloseDialogChoice { minimizeToTray, quitProgram, cancel };

struct CloseDialogOutcome {
    // The action to store (only when "Remember my choice" was ticked and not cancelled).
    std::optional<CloseWindowAction> remember;
    // What to do with the window; none leaves it open.
    std::optional<CloseStep> step;

    friend bool operator==(const CloseDialogOutcome&, const CloseDialogOutcome&) = default;
};

// Cancel stores nothing and leaves the window open, ticked or not.
CloseDialogOutcome resolveCloseDialog(CloseDialogChoice choice, bool rememberTicked, bool trayIconVisible);

}  // namespace ulvano

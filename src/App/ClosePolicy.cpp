/*
 * Turns the stored close action, or the close dialog's answer, into a step for the caller to carry
 * out; it keeps no state, so the tray's visibility is passed in on each call.
 */
#include "App/ClosePolicy.h"

namespace ulvano {
namespace {

CloseStep putAway(bool trayIconVisible) { return trayIconVisible ? CloseStep::hide : CloseStep::minimize; }

}  // namespace

CloseStep decideClose(CloseWindowAction stored, bool trayIconVisible) {
    switch (stored) {
        case CloseWindowAction::askEveryTime: return CloseStep::ask;
        case CloseWindowAction::minimizeToTray: return putAway(trayIconVisible);
        case CloseWindowAction::exitProgram: return CloseStep::quit;
    }
    // Reached only by a stored value outside the enumerators: the user is asked.
    return CloseStep::ask;
}

CloseDialogOutcome resolveCloseDialog(CloseDialogChoice choice, bool rememberTicked, bool trayIconVisible) {
    switch (choice) {
        case CloseDialogChoice::minimizeToTray:
            // The remembered action stays minimizeToTray even when the step falls back to
            // minimize, so a later close hides once an icon is visible.
            return {rememberTicked ? std::optional(CloseWindowAction::minimizeToTray) : std::nullopt,
                    putAway(trayIconVisible)};
        case CloseDialogChoice::quitProgram:
            return {rememberTicked ? std::optional(CloseWindowAction::exitProgram) : std::nullopt, CloseStep::quit};
        case CloseDialogChoice::cancel: return {};
    }
    return {};
}

}  // namespace ulvano

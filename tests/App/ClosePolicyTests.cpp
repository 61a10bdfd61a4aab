/*
 * Runs two close decisions through tables: decideClose turns a stored action and the presence of a
 * tray icon into a step, and resolveCloseDialog turns a dialog answer into an optional action to
 * store and an optional step. In both, hiding becomes minimizing when no tray icon is visible.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "App/ClosePolicy.h"

using namespace ulvano;

namespace {

TEST(ClosePolicy, StoredActionWithAndWithoutATrayIcon) {
    const std::tuple<CloseWindowAction, bool, CloseStep> table[] = {
        {CloseWindowAction::minimizeToTray, true, CloseStep::hide},
        // No tray icon: hiding would leave the window unreachable.
        {CloseWindowAction::minimizeToTray, false, CloseStep::minimize},
        {CloseWindowAction::askEveryTime, true, CloseStep::ask},
        {CloseWindowAction::askEveryTime, false, CloseStep::ask},
        {CloseWindowAction::exitProgram, true, CloseStep::quit},
        {CloseWindowAction::exitProgram, false, CloseStep::quit},
    };
    for (const auto& [stored, tray, expected] : table) {
        EXPECT_EQ(decideClose(stored, tray), expected) << rawValue(stored) << " tray " << tray;
    }
}

TEST(ClosePolicy, DialogAnswers) {
    using C = CloseDialogChoice;
    using A = CloseWindowAction;
    // An outcome holds the action to store, then the step to take. Leaving the box unticked
    // empties the first but not the second: minimizeToTray, false, true gives nullopt and hide.
    const std::tuple<C, bool, bool, CloseDialogOutcome> table[] = {
        // choice, remember ticked, tray visible, outcome
        {C::minimizeToTray, true, true, {A::minimizeToTray, CloseStep::hide}},
        {C::minimizeToTray, true, false, {A::minimizeToTray, CloseStep::minimize}},
        {C::minimizeToTray, false, true, {std::nullopt, CloseStep::hide}},
        {C::minimizeToTray, false, false, {std::nullopt, CloseStep::minimize}},
        {C::quitProgram, true, true, {A::exitProgram, CloseStep::quit}},
        {C::quitProgram, false, false, {std::nullopt, CloseStep::quit}},
        // Cancel stores nothing and leaves the window open, even with the box ticked.
        {C::cancel, true, true, {std::nullopt, std::nullopt}},
        {C::cancel, false, false, {std::nullopt, std::nullopt}},
    };
    // Counts from 0, so a failure names its table entry; EXPECT_EQ lets the later rows run too.
    int row = 0;
    for (const auto& [choice, remember, tray, expected] : table) {
        EXPECT_EQ(resolveCloseDialog(choice, remember, tray), expected) << "row " << row;
        ++row;
    }
}

}  // namespace

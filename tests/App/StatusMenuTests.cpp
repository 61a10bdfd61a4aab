/*
 * These tests turn a StatusMenuState into a menu with buildStatusMenu and compare it with the
 * expected entries. The table test flattens the whole menu to text through render, so order,
 * separators and disabled entries are checked in a single comparison. The later tests change one
 * figure at a time or look at the action and key of an entry. They address entries by position, so
 * adding or moving a menu entry means updating their indices as well as the expected lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "App/StatusMenu.h"

using namespace ulvano;

namespace {

// The menu written as one line per entry: "---" for a separator, "(title)" for a disabled entry.
std::vector<std::string> render(const std::vector<StatusMenuEntry>& menu) {
    std::vector<std::string> lines;
    for (const auto& entry : menu) {
        // The separator check comes first, so a separator prints as "---" whatever its enabled
        // flag holds.
        if (entry.isSeparator) lines.push_back("---");
        else if (!entry.enabled) lines.push_back("(" + entry.title + ")");
        else lines.push_back(entry.title);
    }
    return lines;
}

// The fixed figures here reappear as text in infoLines, so the two must change together.
StatusMenuState live(bool sending, bool checking) {
    return StatusMenuState{true, sending, checking, 1920, 1080, 80.0, "libx264"};
}

// No view models yet: whatever the flags say, nothing is read.
StatusMenuState withoutCoordinator() { return StatusMenuState{false, true, true, 1920, 1080, 80.0, std::nullopt}; }

struct Case {
    const char* name;
    StatusMenuState state;
    std::vector<std::string> expected;
};

class StatusMenuTable : public ::testing::TestWithParam<Case> {};

TEST_P(StatusMenuTable, EntriesAndStates) { EXPECT_EQ(render(buildStatusMenu(GetParam().state)), GetParam().expected); }

const std::vector<std::string> infoLines{"---", "(Target: 1920 × 1080)", "(JPEG Quality: 80%)", "(Encoder: libx264)"};

// Gives ten lines: the state line is at index 2, the toggle at 3, the figures at 5 to 7 and the
// quit entry at 9.
std::vector<std::string> withInfo(std::string stateLine, std::string toggle) {
    std::vector<std::string> lines{"Show Yoxel Verdo Window", "---", std::move(stateLine), std::move(toggle)};
    lines.insert(lines.end(), infoLines.begin(), infoLines.end());
    lines.push_back("---");
    lines.push_back("Quit Yoxel Verdo");
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    States, StatusMenuTable,
    ::testing::Values(
        Case{"NoCoordinator",
             withoutCoordinator(),
             {"Show Yoxel Verdo Window", "---", "(Transmission: Idle)", "Start Transmission", "---",
              "Quit Yoxel Verdo"}},
        Case{"Idle", live(false, false), withInfo("(Transmission: Idle)", "Start Transmission")},
        Case{"Sending", live(true, false), withInfo("(Transmission: Active (Streaming))", "Stop Transmission")},
        // A running check wins over the sending flag, and its toggle cannot be chosen.
        Case{"CheckingWhileSending", live(true, true),
             withInfo("(Transmission: Checking Connection...)", "(Checking Device...)")},
        Case{"Checking", live(false, true),
             withInfo("(Transmission: Checking Connection...)", "(Checking Device...)")}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses at(), so a menu that is too short throws and fails the test instead of reading past the
// end.
std::string lineAt(const StatusMenuState& state, std::size_t index) { return buildStatusMenu(state).at(index).title; }

TEST(StatusMenu, FiguresAreWrittenAsTheUserReadsThem) {
    auto state = live(false, false);
    // The fraction is cut off, not rounded: 99.9 reads as 99%.
    state.jpegQuality = 99.9;
    EXPECT_EQ(lineAt(state, 6), "JPEG Quality: 99%");
    // NaN has no integer value to convert to, so it must come out as 0%.
    state.jpegQuality = std::nan("");
    EXPECT_EQ(lineAt(state, 6), "JPEG Quality: 0%");
    state.encoderName.reset();
    EXPECT_EQ(lineAt(state, 7), "Encoder: Automatic");
    state.targetWidth = 3840;
    state.targetHeight = 2160;
    EXPECT_EQ(lineAt(state, 5), "Target: 3840 × 2160");
}

TEST(StatusMenu, ActionsAndKeys) {
    const auto menu = buildStatusMenu(live(false, false));
    // An assertion, not an expectation: a shorter menu ends the test before menu[9] is read.
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[0].action, StatusMenuAction::showWindow);
    EXPECT_EQ(menu[0].key, 'o');
    EXPECT_EQ(menu[3].action, StatusMenuAction::toggleTransmission);
    EXPECT_EQ(menu[3].key, 't');
    EXPECT_EQ(menu[9].action, StatusMenuAction::quit);
    EXPECT_EQ(menu[9].key, 'q');
    EXPECT_EQ(buildStatusMenu(StatusMenuState{}).size(), 6u);
}

}  // namespace

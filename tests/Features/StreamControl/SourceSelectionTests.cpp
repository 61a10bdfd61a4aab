/*
 * Runs sourceToRestore through a table of situations and compares the id of the source it picks.
 * The cases set out an order of preference: a current source that is still listed, then the saved
 * id in whichever list holds it, then the first item of the open tab, then the first display. The
 * small builders make the items through SourceItems, so the ids have the same form as in the
 * lists.
 */
#include <gtest/gtest.h>

#include "Features/StreamControl/ViewModels/SourceItems.h"
#include "Features/StreamControl/ViewModels/SourceSelection.h"

namespace ulvano {
namespace {

DisplaySourceItem display(std::uint32_t id) {
    // Number 1 becomes the primary display, with the id "display_1" that the table refers to.
    return SourceItems::displayItem({id, "Display " + std::to_string(id), id == 1});
}
DisplaySourceItem window(std::uint32_t id) { return SourceItems::windowItem({id, "Window", "App"}); }
// Unlike the two builders above, this one takes the complete id, prefix included.
DisplaySourceItem media(const std::string& id) { return SourceItems::mediaItem(id, id + ".png", "/m/" + id, false, 0); }

TEST(SourceSelectionTest, RestoreTable) {
    const std::vector<DisplaySourceItem> displays{display(1), display(2)};
    const std::vector<DisplaySourceItem> windows{window(10), window(11)};
    const std::vector<DisplaySourceItem> library{media("media_a"), media("media_b")};
    const std::vector<DisplaySourceItem> none;

    struct Case {
        const char* label;
        std::optional<DisplaySourceItem> current;
        std::optional<std::string> saved;
        SourceCategory category;
        // Each flag swaps one of the shared lists for the empty one, so a case can lack a kind of
        // source without lists of its own.
        bool emptyWindows, emptyMedia, emptyDisplays;
        std::optional<std::string> expected;  // nothing: keep the selection as it is
    };
    // Neighbouring cases differ in little. With "window_99" saved but not listed, the window tab
    // gives "window_10"; empty the windows as well and the choice falls to "display_1". No result
    // has two meanings here: the current source stays, or there is nothing to choose, as in the
    // last case, where even the saved "display_1" is not listed.
    const Case cases[] = {
        {"current still listed: kept, even on another tab", window(11), "display_2", SourceCategory::display, false,
         false, false, std::nullopt},
        {"current media still listed", media("media_b"), std::nullopt, SourceCategory::window, false, false, false,
         std::nullopt},
        {"current gone: saved display", window(99), "display_2", SourceCategory::window, false, false, false,
         "display_2"},
        {"saved window found from the display tab", std::nullopt, "window_11", SourceCategory::display, false, false,
         false, "window_11"},
        {"saved media found from the window tab", std::nullopt, "media_b", SourceCategory::window, false, false, false,
         "media_b"},
        {"saved gone: first window on the window tab", std::nullopt, "window_99", SourceCategory::window, false, false,
         false, "window_10"},
        {"no windows: first display", std::nullopt, "window_99", SourceCategory::window, true, false, false,
         "display_1"},
        {"media tab: first media", std::nullopt, std::nullopt, SourceCategory::media, false, false, false, "media_a"},
        {"media tab, empty library: first display", std::nullopt, "media_gone", SourceCategory::media, false, true,
         false, "display_1"},
        {"display tab: first display", std::nullopt, std::nullopt, SourceCategory::display, false, false, false,
         "display_1"},
        {"nothing anywhere", std::nullopt, "display_1", SourceCategory::display, true, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SourceLists lists{c.emptyDisplays ? none : displays, c.emptyWindows ? none : windows,
                                c.emptyMedia ? none : library};
        const auto chosen = sourceToRestore(c.current, c.saved, c.category, lists);
        // Compares ids, with no choice mapped to nullopt, so a missing result and a wrong one both
        // fail under the case's label.
        EXPECT_EQ(chosen ? std::optional(chosen->id()) : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace ulvano

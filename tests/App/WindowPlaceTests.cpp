/*
 * These tests cover both halves of remembering a window's place: openingPlace, which fits a stored
 * place to the present screens, and the pair writeWindowPlace and readWindowPlace, which carry it
 * through a DefaultsStore file. The first is checked with a table of screens and rectangles and
 * needs no file. The second writes real files in a temporary folder, first a valid place and then
 * malformed values.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "App/WindowPlace.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Support/TempFolder.h"

using namespace ulvano;
using ulvano::testing::TempFolder;

namespace {

// The opening size when nothing is stored, and the lower limit for a stored size.
const QSize kFirst(1240, 780), kMinimum(1120, 700);
const QList<QRect> kOneScreen{QRect(0, 0, 1920, 1080)};

// Where the window opens, from what was stored: the place is kept while its top edge can be
// grabbed on a screen; the size stays between the window's smallest and the screen.
TEST(WindowPlace, OpensWhereItWasWhileThatIsOnAScreen) {
    struct Case {
        const char* what;
        std::optional<WindowPlace> stored;
        QList<QRect> screens;
        QSize size;
        // Empty means that no stored position is used; size and maximised are still checked on
        // their own.
        std::optional<QPoint> position;
        bool maximised;
    };
    // Position and size are judged separately. At x = 2000 with a single 1920-wide screen the
    // position is dropped, yet 1300 × 820 and the maximised flag stay. At y = -600 the window
    // still reaches down to 220, but its top edge is out of reach. At x = -1100 a strip of 200
    // remains on screen, enough to keep the position.
    const Case table[] = {
        {"nothing stored", std::nullopt, kOneScreen, kFirst, std::nullopt, false},
        {"moved and resized", WindowPlace{QRect(150, 90, 1300, 820), false}, kOneScreen, QSize(1300, 820),
         QPoint(150, 90), false},
        {"maximised", WindowPlace{QRect(150, 90, 1300, 820), true}, kOneScreen, QSize(1300, 820), QPoint(150, 90), true},
        {"on the second screen", WindowPlace{QRect(2000, 100, 1300, 820), false},
         {QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)}, QSize(1300, 820), QPoint(2000, 100), false},
        {"on a screen that is gone", WindowPlace{QRect(2000, 100, 1300, 820), true}, kOneScreen, QSize(1300, 820),
         std::nullopt, true},
        {"its top edge above the screen", WindowPlace{QRect(100, -600, 1300, 820), false}, kOneScreen,
         QSize(1300, 820), std::nullopt, false},
        {"mostly off to the left, its title bar still to grab", WindowPlace{QRect(-1100, 50, 1300, 820), false},
         kOneScreen, QSize(1300, 820), QPoint(-1100, 50), false},
        {"larger than the screen now", WindowPlace{QRect(0, 0, 2500, 1600), false}, kOneScreen, QSize(1920, 1080),
         QPoint(0, 0), false},
        {"smaller than the window can be", WindowPlace{QRect(10, 10, 300, 200), false}, kOneScreen, kMinimum,
         QPoint(10, 10), false},
    };
    for (const Case& c : table) {
        const OpeningPlace opening = openingPlace(c.stored, c.screens, kFirst, kMinimum);
        EXPECT_EQ(opening.size, c.size) << c.what;
        EXPECT_EQ(opening.position, c.position) << c.what;
        EXPECT_EQ(opening.maximised, c.maximised) << c.what;
    }
}

// The place goes through the settings file and back; what a hand edit left that is no place is
// not used.
TEST(WindowPlace, StoredAndReadBackAndNothingElseTakenForIt) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    {
        // The inner scope ends this store before another opens the file, so the value read back
        // cannot come from the first one's memory.
        DefaultsStore store(file);
        writeWindowPlace(store, WindowPlace{QRect(-40, 90, 1300, 820), true});
    }
    EXPECT_EQ(readWindowPlace(DefaultsStore(file)), (WindowPlace{QRect(-40, 90, 1300, 820), true}));

    // In order: a string, an array, a zero width, a missing height, a width given as text, and an
    // x far beyond the range of int.
    for (const char* stored : {R"("here")", R"([1, 2, 3, 4])", R"({"x": 1, "y": 2, "width": 0, "height": 700})",
                               R"({"x": 1, "y": 2, "width": 1300})", R"({"x": 1, "y": 2, "width": "1300", "height": 9})",
                               R"({"x": 1e300, "y": 2, "width": 1300, "height": 900})"}) {
        // The temporary stream replaces the old content and closes at the end of this statement,
        // so the text is on file before the next store reads it.
        std::ofstream(file) << R"({")" << windowPlaceKey << R"(": )" << stored << "}";
        EXPECT_EQ(readWindowPlace(DefaultsStore(file)), std::nullopt) << stored;
    }
}

}  // namespace

/*
 * Checks the refresh-rate arithmetic on plain numbers, then how a connection opens, fails and
 * reports its screens. Only the last test needs a running X server, the one $DISPLAY names, and it
 * is skipped where there is none.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Base/Error.h"
#include "Platform/X11/X11Connection.h"

using namespace ulvano;

namespace {

constexpr std::uint32_t kDoubleScan = 32;  // RandR mode flags
constexpr std::uint32_t kInterlace = 16;

// Interlace doubles the rate and double scan halves it: 74250000 / (2200 * 1125) is 30, so 60
// interlaced, and 50350000 / (800 * 525) is 119.88, so 59.94 double-scanned. A zero clock or total
// has to give 0.
TEST(ModeRefreshRate, DotClockOverTotals) {
    struct Row {
        std::uint32_t clock;
        std::uint16_t htotal, vtotal;
        std::uint32_t flags;
        double hz;
    };
    for (const Row& row : {
             Row{148500000, 2200, 1125, 0, 60.0},            // 1920x1080@60
             Row{297000000, 2200, 1125, 0, 120.0},           // 1920x1080@120
             Row{74250000, 2200, 1125, kInterlace, 60.0},    // 1080i
             Row{50350000, 800, 525, kDoubleScan, 59.94},    // a double-scanned low mode
             Row{0, 2200, 1125, 0, 0.0},                     // Xvfb gives no dot clock
             Row{148500000, 0, 1125, 0, 0.0},
             Row{148500000, 2200, 0, 0, 0.0},
         }) {
        EXPECT_NEAR(modeRefreshRate(row.clock, row.htotal, row.vtotal, row.flags), row.hz, 0.01) << row.clock;
    }
}

TEST(X11Connection, NoDisplayIsAnError) {
    EXPECT_THROW(X11Connection::open(":4095"), Error);
}

TEST(X11Connection, ReportsTheConnectedScreens) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "DISPLAY is not set";
    auto connection = X11Connection::open();
    ASSERT_NE(connection->raw(), nullptr);
    EXPECT_NE(connection->rootWindow(), 0u);
    ASSERT_TRUE(connection->hasRandr());
    const auto outputs = connection->outputs();
    ASSERT_FALSE(outputs.empty());
    const auto rates = connection->screenRefreshRates();
    EXPECT_FALSE(rates.empty());
    // Zero passes, since a mode without a dot clock has that rate.
    for (const double rate : rates) EXPECT_GE(rate, 0.0);
}

}  // namespace

/*
 * Applies a run of colour schemes to one sink and checks the theme number after each and how often
 * the change signal fires.
 */
#include <gtest/gtest.h>


#include "App/QtAppearanceSink.h"

using ulvano::ColorScheme;
using ulvano::QtAppearanceSink;

TEST(QtAppearanceSink, MapsTheSchemeOntoTheMaterialThemeAndSignalsOnlyChanges) {
    QtAppearanceSink sink;
    int changes = 0;
    QObject::connect(&sink, &QtAppearanceSink::materialThemeChanged, [&] { ++changes; });
    EXPECT_EQ(sink.materialTheme(), 2);  // System until told otherwise

    // Row order matters: from 2 the theme goes to 1, stays, then 0, then 2.
    const std::vector<std::pair<std::optional<ColorScheme>, int>> table{
        {ColorScheme::dark, 1}, {ColorScheme::dark, 1}, {ColorScheme::light, 0}, {std::nullopt, 2}};
    for (const auto& [scheme, expected] : table) {
        sink.applyAppearance(scheme);
        EXPECT_EQ(sink.materialTheme(), expected);
    }
    EXPECT_EQ(changes, 3);  // the repeated Dark changed nothing
}

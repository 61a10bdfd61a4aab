/*
 * Fires Qt's screen signals by hand on an offscreen application and counts the handler's calls
 * before and after the subscription is cancelled.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "Features/StreamControl/ViewModels/QtScreenChanges.h"

namespace ulvano {
namespace {

TEST(QtScreenChanges, ScreenChangesReachTheHandlerUntilTheSubscriptionEnds) {
    // QGuiApplication keeps a reference to argc and goes on using argv, so both are locals
    // declared before it and outlive it. The count of 3 leaves out the closing null.
    int argc = 3;
    char name[] = "streamcontrol_screen_tests", option[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, option, platform, nullptr};
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(qtScreenRefreshRates().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));

    int calls = 0;
    Subscription subscription = observeQtScreenChanges([&] { ++calls; });
    const auto changeEverything = [&] {
        emit screen->refreshRateChanged(120);
        emit screen->geometryChanged(QRect(0, 0, 2560, 1440));
        emit app.primaryScreenChanged(screen);
    };
    changeEverything();
    EXPECT_EQ(calls, 3);

    // Once it has ended, nothing reaches the handler any more.
    subscription.cancel();
    changeEverything();
    // Three more signals to a live subscription would have made this 6.
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace ulvano

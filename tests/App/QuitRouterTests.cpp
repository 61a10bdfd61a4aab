#include <gtest/gtest.h>

#include <chrono>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "App/QuitRouter.h"

using namespace ulvano;

namespace {

// Stands for the close policy: the window never agrees to close.
class RefusesToClose final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        return true;
    }
};

// Runs the event loop until something ends it; -1 when `limit` ends it first.
int runEventLoop(std::chrono::milliseconds limit) {
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    timer.start(limit);
    return QCoreApplication::exec();
}

// The end of the desktop session reaches Qt as a quit request; with a window that refuses to
// close it would be lost without the router.
TEST(QuitRouter, AQuitRequestEndsTheLoopEvenWhenTheWindowRefusesToClose) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "quit_router";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWindow window;
    RefusesToClose refuses;
    window.installEventFilter(&refuses);
    window.show();

    // Without the router the request is lost: the loop runs on until the limit.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(runEventLoop(std::chrono::milliseconds(500)), -1);

    QuitRouter router;
    app.installEventFilter(&router);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(runEventLoop(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(window.isVisible());
}

}  // namespace

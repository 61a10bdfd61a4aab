#pragma once

#include <chrono>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace ulvano {

// A fixture with a QCoreApplication on the test thread, which is thus the GUI thread.
class CoreApplicationTest : public ::testing::Test {
protected:
    // Runs the event loop until a job calls QCoreApplication::exit(0); false when a generous
    // safety limit ends it first.
    bool runEventLoop() {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        limit.start(std::chrono::seconds(10));
        return QCoreApplication::exec() == 0;
    }

private:
    int argc_ = 1;
    char name_[10] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

}  // namespace ulvano

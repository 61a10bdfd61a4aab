#pragma once

// The setup of a Qt Quick Test's main, for its one source file that names the test (with
// ULVANO_SCREENSHOT_DIR defined by ulvano_add_qml_test):
//   QUICK_TEST_MAIN_WITH_SETUP(name, ulvano::testing::QuickTestMainSetup<>)
//   QUICK_TEST_MAIN_WITH_SETUP(name, ulvano::testing::QuickTestMainSetup<SomeQuickFixture>)

#include <QQmlEngine>
#include <QtQml/qqml.h>

#include <memory>
#include <type_traits>

#include "App/QtMainQueue.h"
#include "QuickTestSetup.h"

namespace ulvano::testing {

// With a `Fixture`, every test file gets one of its own as the QML singleton `Fixture` of
// `Ulvano.Testing` (made with its engine when it takes one), and the view models' work continues
// on the GUI thread's main queue, as in the application.
template <typename Fixture = void>
class QuickTestMainSetup : public QuickTestSetup {
public:
    QuickTestMainSetup() : QuickTestSetup(QStringLiteral(ULVANO_SCREENSHOT_DIR)) {}

protected:
    void prepare() override {
        if constexpr (!std::is_void_v<Fixture>) {
            mainQueue_ = std::make_shared<QtMainQueue>();
            MainQueue::install(mainQueue_);
            qmlRegisterSingletonType<Fixture>("Ulvano.Testing", 1, 0, "Fixture",
                                              [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                                  if constexpr (std::is_constructible_v<Fixture, QQmlEngine&>) {
                                                      return new Fixture(*engine);
                                                  } else {
                                                      return new Fixture();
                                                  }
                                              });
        }
    }
    void finish() override {
        if constexpr (!std::is_void_v<Fixture>) {
            MainQueue::install(nullptr);
            mainQueue_.reset();
        }
    }

private:
    std::shared_ptr<QtMainQueue> mainQueue_;
};

}  // namespace ulvano::testing

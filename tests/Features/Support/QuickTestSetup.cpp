#include "QuickTestSetup.h"

#include "QuickTestSupport.h"

namespace ulvano::testing {

QuickTestSetup::QuickTestSetup(QString screenshotDir) : screenshotDir_(std::move(screenshotDir)) {}

void QuickTestSetup::applicationAvailable() {
    QuickTestSupport::prepareApplication(screenshotDir_);
    prepare();
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine* engine) { QuickTestSupport::prepareEngine(engine); }

void QuickTestSetup::cleanupTestCase() { finish(); }

}  // namespace ulvano::testing

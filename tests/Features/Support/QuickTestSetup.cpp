#include "QuickTestSetup.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqml.h>

#include "QuickTestSupport.h"

namespace ulvano::testing {

QuickTestSetup::QuickTestSetup(QString screenshotDir) : screenshotDir_(std::move(screenshotDir)) {}

void QuickTestSetup::applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qmlRegisterSingletonType<QuickTestSupport>(
        "Ulvano.Testing", 1, 0, "TestSupport",
        [dir = screenshotDir_](QQmlEngine*, QJSEngine*) -> QObject* { return new QuickTestSupport(dir); });
    prepare();
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
    // The modules' files sit in the resources under their URI, as in the application.
    engine->addImportPath(QStringLiteral("qrc:/"));
}

void QuickTestSetup::cleanupTestCase() { finish(); }

}  // namespace ulvano::testing

#include <QObject>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestSupport.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SidebarPlugin)

class SidebarTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { ulvano::testing::QuickTestSupport::prepareApplication(ULVANO_SCREENSHOT_DIR); }
    void qmlEngineAvailable(QQmlEngine* engine) { ulvano::testing::QuickTestSupport::prepareEngine(engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(sidebar_quick_tests, SidebarTestSetup)

#include "SidebarQuickTestMain.moc"

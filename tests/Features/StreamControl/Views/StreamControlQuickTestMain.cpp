#include <QApplication>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestMain.h"
#include "StreamControlQuickFixture.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_DialogsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)

// A QApplication, as in the application: the media file dialog is a widget dialog where the
// desktop offers none of its own.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    ulvano::testing::QuickTestMainSetup<ulvano::testing::StreamControlQuickFixture> setup;
    return quick_test_main_with_setup(argc, argv, "streamcontrol_quick_tests", QUICK_TEST_SOURCE_DIR, &setup);
}

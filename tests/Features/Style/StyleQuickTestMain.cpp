/*
 * Runs the style tests with the style and input plugins and no fixture.
 */
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestMain.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)

QUICK_TEST_MAIN_WITH_SETUP(style_quick_tests, ulvano::testing::QuickTestMainSetup<>)

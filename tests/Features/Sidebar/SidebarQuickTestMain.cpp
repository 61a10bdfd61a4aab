/*
 * Runs the sidebar's Qt Quick tests with the shared setup and no fixture type named.
 */
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestMain.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SidebarPlugin)

QUICK_TEST_MAIN_WITH_SETUP(sidebar_quick_tests, ulvano::testing::QuickTestMainSetup<>)

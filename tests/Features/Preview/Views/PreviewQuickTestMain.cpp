/*
 * Entry point of the QML preview tests, run by Qt Quick Test with a setup built on
 * PreviewQuickFixture.
 */
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestMain.h"
#include "PreviewQuickFixture.h"

// Statically linked QML plugins must be imported by name, or their modules are not found.
Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_DialogsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Preview_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_PreviewPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_VerdoPlugin)

QUICK_TEST_MAIN_WITH_SETUP(preview_quick_tests,
                           ulvano::testing::QuickTestMainSetup<ulvano::testing::PreviewQuickFixture>)

#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Features/Support/QuickTestMain.h"
#include "StreamControlQuickFixture.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)

QUICK_TEST_MAIN_WITH_SETUP(streamcontrol_quick_tests,
                           ulvano::testing::QuickTestMainSetup<ulvano::testing::StreamControlQuickFixture>)

#include <memory>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QUrl>

#include "App/QtAppearanceSink.h"
#include "App/QtMainQueue.h"
#include "App/TerminationSignals.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Theme/ThemeManager.h"

// The QML modules are linked in statically; each registers itself through its plugin.
Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)

int main(int argc, char* argv[]) {
    using namespace ulvano;

    QApplication::setApplicationName(QStringLiteral("Ulvano"));
    QApplication::setOrganizationName(QStringLiteral("ulvano"));
    QApplication::setDesktopFileName(QStringLiteral("ulvano"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // QApplication rather than QGuiApplication: the status icon and its menu are widgets.
    QApplication app(argc, argv);
    TerminationSignals terminationSignals;

    // Everything the application posts "to the main thread" runs on the GUI thread from here on;
    // it must be in place before the first view model exists.
    auto mainQueue = std::make_shared<QtMainQueue>();
    MainQueue::install(mainQueue);

    // The stored theme reaches the windows through the sink; creating the theme manager applies it.
    auto appearance = std::make_shared<QtAppearanceSink>();
    AppearanceSink::install(appearance);
    ThemeManager::shared();

    int status = 1;
    {
        QQmlApplicationEngine engine;
        // The modules' files sit in the resources under their URI (qrc:/Ulvano/Style/...).
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.setInitialProperties({{QStringLiteral("appearance"), QVariant::fromValue(appearance.get())}});
        engine.load(QUrl(QStringLiteral("qrc:/Ulvano/Main.qml")));
        if (engine.rootObjects().isEmpty()) {
            Log::error("[UlvanoApp] The main window could not be loaded");
        } else {
            status = app.exec();
        }
        MainQueue::install(nullptr);
        AppearanceSink::install(nullptr);
    }
    mainQueue.reset();
    return status;
}

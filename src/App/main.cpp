#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

#include <xcb/xcb.h>

#include "App/AppCoordinator.h"
#include "App/BuildInfo.h"
#include "App/MainWindowCloseController.h"
#include "App/QtAppCoordinator.h"
#include "App/QtAppearanceSink.h"
#include "App/QtMainQueue.h"
#include "App/QuitRouter.h"
#include "App/SceneGraphBackend.h"
#include "App/SingleInstance.h"
#include "App/SingleInstanceName.h"
#include "App/TerminationSignals.h"
#include "App/TrayIcon.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Features/StreamControl/ViewModels/SourceThumbnailProvider.h"
#include "Features/Input/SpokenRole.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Theme/ThemeManager.h"

// The QML modules are linked in statically; each registers itself through its plugin.
Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_DialogsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SidebarPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Preview_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_PreviewPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_VerdoPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Settings_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SettingsPlugin)

namespace {

// Why the X server of the session cannot be reached, or nothing when it can (or when another Qt
// platform is asked for by name). Qt ends a program that cannot reach its display with an abort
// and advice to reinstall it; Ulvano works through the X server alone, so it says what it needs.
std::string x11SessionMissing() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return "DISPLAY, which names its X server, is not set";
    xcb_connection_t* const connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) return "the X server DISPLAY names (" + display.toStdString() + ") does not answer";
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace ulvano;

    if (const std::string missing = x11SessionMissing(); !missing.empty()) {
        std::fprintf(stderr,
                     "Ulvano needs an X11 session: %s. Start it in an X11 desktop session, or point DISPLAY at a "
                     "running X server.\n",
                     missing.c_str());
        return 1;
    }

    QApplication::setApplicationName(QStringLiteral("Ulvano"));
    QApplication::setApplicationVersion(QStringLiteral(ULVANO_VERSION));
    QApplication::setOrganizationName(QStringLiteral("ulvano"));
    QApplication::setDesktopFileName(QStringLiteral("ulvano"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    listOpenMenusOnTheAccessibilityBus();
    // QApplication rather than QGuiApplication: the tray icon and its menu are widgets.
    QApplication app(argc, argv);
    // A hidden window must not end the process; only the orderly quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon(QStringLiteral(":/Ulvano/icons/ulvano.svg"));
    QApplication::setWindowIcon(icon);

    SingleInstance instance(singleInstanceName(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY")));
    if (!instance.claim()) {
        Log::info("[UlvanoApp] Ulvano is already running; its window was brought to the front");
        return 0;
    }

    SceneGraphBackend::chooseForThisMachine();

    // Declared before the signal watcher, which may reach it until it goes.
    std::shared_ptr<DeviceHubManager> deviceHub;
    // Every way out (the tray's Quit, the close dialog, SIGTERM/SIGINT, the end of the session)
    // begins here: no device's touch moves the pointer from now on, then the event loop ends
    // and everything stops in order after it.
    const auto beginQuit = [&deviceHub] {
        if (deviceHub) deviceHub->stopTouches();
        // exit() rather than quit(): a window that only hides on close must not hold the process.
        QCoreApplication::exit(0);
    };
    TerminationSignals terminationSignals(beginQuit);
    QuitRouter quitRouter(beginQuit);
    app.installEventFilter(&quitRouter);

    // Everything the application posts "to the main thread" runs on the GUI thread from here on;
    // it must be in place before the first view model exists.
    auto mainQueue = std::make_shared<QtMainQueue>();
    MainQueue::install(mainQueue);

    // The stored theme reaches the windows through the sink; creating the theme manager applies it.
    auto appearance = std::make_shared<QtAppearanceSink>();
    AppearanceSink::install(appearance);
    ThemeManager::shared();

    int status = 0;
    bool pipelineStopped = true;
    {
        auto coordinator =
            std::make_unique<AppCoordinator>(AppCoordinator::systemBackends(AppVersion{ULVANO_VERSION, ULVANO_BUILD_NUMBER}));
        deviceHub = coordinator->deviceHub();
        // The event loop reads a signal only after the turns already due, which may carry a
        // device's touches: those stop the moment the signal comes.
        terminationSignals.setSignalStep(
            [](void* hub) noexcept { static_cast<DeviceHubManager*>(hub)->stopTouches(); }, deviceHub.get());
        QtAppCoordinator coordinatorFace(*coordinator);
        TrayIcon tray(icon, [&coordinator] { return coordinator->statusMenuState(); });
        MainWindowCloseController closeController(coordinator->preferences(), [&tray] { return tray.isVisible(); });
        Subscription menuChanges = coordinator->observeStatusMenu([&tray] { tray.refresh(); });

        QObject::connect(&tray, &TrayIcon::showWindowRequested, &closeController,
                         &MainWindowCloseController::showMainWindow);
        QObject::connect(&tray, &TrayIcon::toggleTransmissionRequested, &tray,
                         [&coordinator] { coordinator->toggleTransmission(); });
        QObject::connect(&tray, &TrayIcon::quitRequested, &tray, beginQuit);
        QObject::connect(&closeController, &MainWindowCloseController::quitRequested, &closeController, beginQuit);
        QObject::connect(&tray, &TrayIcon::visibilityChanged, &closeController, [&tray, &closeController] {
            if (!tray.isVisible()) closeController.trayIconLost();
        });
        QObject::connect(&instance, &SingleInstance::activationRequested, &closeController,
                         &MainWindowCloseController::showMainWindow);

        {
            // Before any control is created: the bus caches each control's interface.
            installAccessibleInterfaces();
            QQmlApplicationEngine engine;
            // The modules' files sit in the resources under their URI (qrc:/Ulvano/Style/...).
            engine.addImportPath(QStringLiteral("qrc:/"));
            // The source cards' thumbnails ("image://sourcethumbnails/..."); the engine owns it.
            engine.addImageProvider(QString::fromLatin1(SourceThumbnailProvider::providerName),
                                    new SourceThumbnailProvider(coordinator->streamControlViewModel()));
            QVariantMap initial{
                {QStringLiteral("appearance"), QVariant::fromValue(appearance.get())},
                {QStringLiteral("coordinator"), QVariant::fromValue(&coordinatorFace)},
                {QStringLiteral("closeController"), QVariant::fromValue(&closeController)},
            };
            // The window opens where it was left, before it is first mapped: a window manager
            // places a window once, when it maps it.
            QList<QRect> screens;
            for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
            const OpeningPlace opening = closeController.openingPlace(screens, QSize(1240, 780), QSize(1120, 700));
            initial.insert(QStringLiteral("width"), opening.size.width());
            initial.insert(QStringLiteral("height"), opening.size.height());
            if (opening.position) {
                initial.insert(QStringLiteral("x"), opening.position->x());
                initial.insert(QStringLiteral("y"), opening.position->y());
            }
            if (opening.maximised) initial.insert(QStringLiteral("visibility"), QWindow::Maximized);
            engine.setInitialProperties(initial);
            engine.load(QUrl(QStringLiteral("qrc:/Ulvano/Main.qml")));
            auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                          : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
            if (window == nullptr) {
                Log::error("[UlvanoApp] The main window could not be loaded");
                status = 1;
            } else {
                closeController.attach(window);
                // The tray menu is a widget outside the window: it takes the window's colours.
                tray.followColors(window->property("colors").value<QObject*>());
                // The permission check waits for the window's first picture.
                QObject::connect(
                    window, &QQuickWindow::frameSwapped, window,
                    [&coordinator] { coordinator->checkInitialPermission(); }, Qt::SingleShotConnection);
                status = app.exec();
                // Quit from the tray, by a signal or by the session: where the next start opens.
                closeController.storePlace();
                window->hide();
            }
            Log::info("[UlvanoApp] Quitting");
            pipelineStopped = coordinator->orderlyQuit().run();
        }
        menuChanges.cancel();
        if (!pipelineStopped) {
            // The pipeline's threads may still use what the view models own: end here, with the
            // devices stopped and the settings written.
            Log::error("[UlvanoApp] Ending without tearing down the pipeline");
            std::_Exit(status);
        }
        // Leaving the block destroys the tray, the close policy and the view models' faces, then
        // the coordinator with the view models, all before the application object.
    }
    MainQueue::install(nullptr);
    AppearanceSink::install(nullptr);
    mainQueue.reset();
    return status;
}

#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QObject>
#include <QTimer>

#include "App/StatusMenu.h"

class QMenu;
class QSystemTrayIcon;

namespace ulvano {

// The tray icon and its menu: the application's place on the desktop while its window is
// hidden. It exists only while the desktop has a tray host; when there is none at start it
// keeps looking, since a panel may start after the application.
//
// The menu is rebuilt from `state` whenever refresh() is called (the owner calls it on every
// change of what it shows) and again when it is about to open, since some tray hosts never
// announce the opening.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    TrayIcon(QIcon icon, std::function<StatusMenuState()> state, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether an icon is on a tray right now: only then may a window hide.
    bool isVisible() const;
    void refresh();

signals:
    void showWindowRequested();
    void toggleTransmissionRequested();
    void quitRequested();
    // The icon appeared on a tray or left it.
    void visibilityChanged();

private:
    void lookForTray();
    void create();
    void rebuild();

    QIcon icon_;
    std::function<StatusMenuState()> state_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    QTimer lookout_;
    bool wasVisible_ = false;
};

}  // namespace ulvano

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "App/StatusMenu.h"

class QMenu;
class QSystemTrayIcon;

namespace ulvano {

// The tray icon and its menu: the application's place on the desktop while its window is
// hidden. It exists only while the desktop has a tray host; when there is none at start it
// keeps looking, since a panel may start after the application.
//
// The menu follows `state` whenever refresh() is called (the owner calls it on every change of
// what it shows) and again when it is about to open, since some tray hosts never announce the
// opening. Its entries change only where what they show changed, and in place while the same
// entries stay: an open menu holds the keyboard and pointer grab, and replacing its entries
// under it would lose that grab.
// Lists the application's open menus (the tray menu) under the application on the
// accessibility bus, where a screen reader looks for them. Call before the QApplication exists:
// the bus keeps the application's interface once it has asked for it.
void listOpenMenusOnTheAccessibilityBus();

class TrayIcon final : public QObject {
    Q_OBJECT

public:
    TrayIcon(QIcon icon, std::function<StatusMenuState()> state, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether an icon is on a tray right now: only then may a window hide.
    bool isVisible() const;
    void refresh();
    // Draws the menu in the application's colours, not the desktop's, and follows them when
    // the theme changes: `colors` is the style's palette object (its surface `window`, text
    // `primary` and `secondary`, `accent`, and `dark`, which changes with the theme).
    void followColors(QObject* colors);

signals:
    void showWindowRequested();
    void toggleTransmissionRequested();
    void quitRequested();
    // The icon appeared on a tray or left it.
    void visibilityChanged();

private slots:
    void applyColors();

private:
    void lookForTray();
    void create();
    void rebuild();
    void addEntry(const StatusMenuEntry& entry);

    QIcon icon_;
    std::function<StatusMenuState()> state_;
    // What the menu shows now, one entry per action of the menu.
    std::vector<StatusMenuEntry> shown_;
    QPointer<QObject> colors_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    QTimer lookout_;
    bool wasVisible_ = false;
};

}  // namespace ulvano

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include "App/ClosePolicy.h"
#include "App/WindowPlace.h"

namespace ulvano {

class AppPreferencesManager;

// Decides what the main window's close button does, by the stored close action and by
// whether a tray icon is visible at that moment, and brings the window back.
//
// It catches only the closes the window system asks for (the close button, the window menu);
// a close the application makes itself passes, so leaving the session still closes windows.
// The window is never destroyed by the close button. It also keeps the window's place, size and
// maximised state with the settings, for the next start. Main thread only.
class MainWindowCloseController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    // True while the close dialog is open: one at a time.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)

public:
    MainWindowCloseController(std::shared_ptr<AppPreferencesManager> preferences,
                              std::function<bool()> trayIconVisible, QObject* parent = nullptr);

    // How the window opens, from the place stored last time (see openingPlace()).
    OpeningPlace openingPlace(const QList<QRect>& screens, QSize firstSize, QSize minimum) const;

    // Harmless to repeat with the same window.
    void attach(QWindow* window);
    QWindow* window() const { return window_; }

    // What the close button does now; the same as a click on it.
    Q_INVOKABLE void requestClose();
    // The dialog's answer: 0 "Minimize to Tray", 1 "Quit Program", anything else "Cancel".
    Q_INVOKABLE void answerCloseDialog(int choice, bool remember);
    // Shows, restores and raises the main window, and gives the keyboard to it or, while a
    // dialog blocks it, to that dialog.
    Q_INVOKABLE void showMainWindow();
    // The tray icon went away (its host ended): a window hidden behind it is minimised instead,
    // so the desktop's task list still reaches it.
    void trayIconLost();
    // Stores the window's place now (the application is about to end); it is otherwise stored
    // shortly after each change.
    void storePlace();

    bool dialogOpen() const { return dialogOpen_; }

signals:
    // The window should show the close dialog.
    void closeDialogRequested();
    void dialogOpenChanged();
    // Leave through the orderly quit.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where a window hidden by the close button comes back: its place and size when normal
    // (also the place under a maximised window, for a later unmaximise) and its state.
    struct HiddenPlace {
        QRect normal;
        Qt::WindowStates states;
    };

    void apply(CloseStep step);
    // Hides the window and keeps its place, size and state for the next show.
    void hideWindow();
    // Puts a hidden window back in its place; the state to give it once it is shown.
    std::optional<Qt::WindowStates> restorePlace();
    // Follows the window's normal place while it is shown.
    void noteNormalPlace();
    // The window's normal place and maximised state as they are now; none while it is hidden
    // by other means than the close button.
    std::optional<WindowPlace> currentPlace() const;
    // The normal place of a window that is maximised now.
    QRect normalUnderMaximised() const;
    // A visible window-modal dialog over the main window (or an application-modal one): the
    // main window takes no keys while it is open.
    QWindow* blockingDialog() const;

    const std::shared_ptr<AppPreferencesManager> preferences_;
    const std::function<bool()> trayIconVisible_;
    QPointer<QWindow> window_;
    // Where the window was when the close button hid it; none once it is shown again.
    std::optional<HiddenPlace> hiddenPlace_;
    // The window's place the last time it was normal, and the one before: a window manager may
    // move a window to its maximised place before it says the window is maximised.
    QRect normalPlace_;
    QRect earlierNormalPlace_;
    bool dialogOpen_ = false;
    // What the settings hold: read at start, then what was stored last.
    std::optional<WindowPlace> storedPlace_;
    // A drag moves the window many times a second: the place is stored once it has settled.
    QTimer storeSoon_;
};

}  // namespace ulvano

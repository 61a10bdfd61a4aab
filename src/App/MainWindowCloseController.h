#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include "App/ClosePolicy.h"

namespace ulvano {

class AppPreferencesManager;

// Decides what the main window's close button does, by the stored close action and by
// whether a tray icon is visible at that moment, and brings the window back.
//
// It catches only the closes the window system asks for (the close button, the window menu);
// a close the application makes itself passes, so leaving the session still closes windows.
// The window is never destroyed by the close button. Main thread only.
class MainWindowCloseController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    // True while the close dialog is open: one at a time.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)

public:
    MainWindowCloseController(std::shared_ptr<AppPreferencesManager> preferences,
                              std::function<bool()> trayIconVisible, QObject* parent = nullptr);

    // Harmless to repeat with the same window.
    void attach(QWindow* window);
    QWindow* window() const { return window_; }

    // What the close button does now; the same as a click on it.
    Q_INVOKABLE void requestClose();
    // The dialog's answer: 0 "Minimize to Tray", 1 "Quit Program", anything else "Cancel".
    Q_INVOKABLE void answerCloseDialog(int choice, bool remember);
    // Shows, restores and raises the main window.
    Q_INVOKABLE void showMainWindow();
    // The tray icon went away (its host ended): a window hidden behind it is minimised instead,
    // so the desktop's task list still reaches it.
    void trayIconLost();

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
};

}  // namespace ulvano

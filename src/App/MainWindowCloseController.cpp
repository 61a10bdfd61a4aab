#include "App/MainWindowCloseController.h"

#include <QCloseEvent>
#include <QGuiApplication>

#include "Platform/Log/Log.h"
#include "Platform/X11/X11WindowHints.h"
#include "Shared/Configuration/AppPreferencesManager.h"

namespace ulvano {

MainWindowCloseController::MainWindowCloseController(std::shared_ptr<AppPreferencesManager> preferences,
                                                     std::function<bool()> trayIconVisible, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), trayIconVisible_(std::move(trayIconVisible)) {
    if (preferences_ && preferences_->defaults()) storedPlace_ = readWindowPlace(*preferences_->defaults());
    storeSoon_.setSingleShot(true);
    storeSoon_.setInterval(400);
    connect(&storeSoon_, &QTimer::timeout, this, &MainWindowCloseController::storePlace);
}

OpeningPlace MainWindowCloseController::openingPlace(const QList<QRect>& screens, QSize firstSize,
                                                     QSize minimum) const {
    return ulvano::openingPlace(storedPlace_, screens, firstSize, minimum);
}

void MainWindowCloseController::attach(QWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    // A window that opens maximised has not been normal yet: its normal place is the stored one.
    normalPlace_ = storedPlace_ ? storedPlace_->normal : QRect();
    earlierNormalPlace_ = QRect();
    if (window_) {
        window_->installEventFilter(this);
        noteNormalPlace();
    }
}

namespace {

constexpr Qt::WindowStates kAwayFromNormal = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;

}  // namespace

void MainWindowCloseController::noteNormalPlace() {
    if (!window_->isVisible() || (window_->windowStates() & kAwayFromNormal) != 0) return;
    const QRect now = window_->geometry();
    if (now == normalPlace_ || !now.isValid()) return;
    earlierNormalPlace_ = normalPlace_;
    normalPlace_ = now;
}

bool MainWindowCloseController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && event->spontaneous()) {
        event->ignore();
        requestClose();
        return true;
    }
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)) {
        noteNormalPlace();
        storeSoon_.start();
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowCloseController::requestClose() {
    const bool trayVisible = trayIconVisible_ && trayIconVisible_();
    const CloseStep step = decideClose(preferences_->closeWindowAction(), trayVisible);
    if (step != CloseStep::ask) {
        apply(step);
        return;
    }
    if (dialogOpen_) return;  // the open dialog will answer
    dialogOpen_ = true;
    emit dialogOpenChanged();
    emit closeDialogRequested();
}

void MainWindowCloseController::answerCloseDialog(int choice, bool remember) {
    if (!dialogOpen_) return;
    dialogOpen_ = false;
    emit dialogOpenChanged();
    const auto answer = choice == 0   ? CloseDialogChoice::minimizeToTray
                        : choice == 1 ? CloseDialogChoice::quitProgram
                                      : CloseDialogChoice::cancel;
    // Asked now, not when the dialog opened: the tray may have come or gone meanwhile.
    const CloseDialogOutcome outcome = resolveCloseDialog(answer, remember, trayIconVisible_ && trayIconVisible_());
    if (outcome.remember) preferences_->setCloseWindowAction(*outcome.remember);
    if (outcome.step) apply(*outcome.step);
}

void MainWindowCloseController::apply(CloseStep step) {
    switch (step) {
        case CloseStep::hide: hideWindow(); break;
        case CloseStep::minimize:
            if (window_) window_->showMinimized();
            break;
        case CloseStep::quit: emit quitRequested(); break;
        case CloseStep::ask: break;
    }
}

QRect MainWindowCloseController::normalUnderMaximised() const {
    const QRect now = window_->geometry();
    if (!normalPlace_.isValid()) return now;
    // A window manager that moves the window to its maximised place before it says the window
    // is maximised has the last normal place be the maximised one.
    return normalPlace_ == now && earlierNormalPlace_.isValid() ? earlierNormalPlace_ : normalPlace_;
}

void MainWindowCloseController::hideWindow() {
    if (!window_) return;
    if (window_->isVisible()) {
        noteNormalPlace();
        const Qt::WindowStates states = window_->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen);
        hiddenPlace_ = HiddenPlace{states != Qt::WindowNoState ? normalUnderMaximised() : window_->geometry(), states};
    }
    window_->hide();
    storePlace();
}

std::optional<WindowPlace> MainWindowCloseController::currentPlace() const {
    if (!window_) return std::nullopt;
    if (hiddenPlace_) return WindowPlace{hiddenPlace_->normal, hiddenPlace_->states.testFlag(Qt::WindowMaximized)};
    if (!window_->isVisible()) return std::nullopt;
    const Qt::WindowStates states = window_->windowStates();
    // Minimised or full screen, the window says nothing new about how it is when shown.
    if (states & (Qt::WindowMinimized | Qt::WindowFullScreen)) {
        if (!storedPlace_) return std::nullopt;
        WindowPlace place = *storedPlace_;
        if (states & Qt::WindowMaximized) place.maximised = true;
        return place;
    }
    if (states & Qt::WindowMaximized) return WindowPlace{normalUnderMaximised(), true};
    return WindowPlace{window_->geometry(), false};
}

void MainWindowCloseController::storePlace() {
    storeSoon_.stop();
    const std::optional<WindowPlace> place = currentPlace();
    if (!place || !place->normal.isValid() || place == storedPlace_) return;
    if (!preferences_ || !preferences_->defaults()) return;
    writeWindowPlace(*preferences_->defaults(), *place);
    storedPlace_ = place;
}

std::optional<Qt::WindowStates> MainWindowCloseController::restorePlace() {
    // Mapped again, a window is placed anew by the window manager unless it names its place,
    // and it comes back normal (the window manager forgets both when a window is withdrawn).
    // The normal place is set before it is mapped, so that it is the place an unmaximise goes
    // back to; the state is asked for once it is mapped, where every window manager takes it.
    if (!hiddenPlace_) return std::nullopt;
    const HiddenPlace place = *hiddenPlace_;
    hiddenPlace_.reset();
    window_->setGeometry(place.normal);
    if (place.states == Qt::WindowNoState) return std::nullopt;
    // Qt may still take the hidden window for maximised and would then ask for nothing.
    window_->setWindowStates(window_->windowStates() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    return place.states;
}

void MainWindowCloseController::trayIconLost() {
    if (window_ && !window_->isVisible()) {
        Log::info("[MainWindowCloseController] The tray icon is gone; the hidden window is minimised");
        // Mapped minimised with its state, so that the task list brings it back as it was hidden
        // (maximised, with its normal place under it).
        const std::optional<Qt::WindowStates> restored = restorePlace();
        window_->setWindowStates(restored.value_or(Qt::WindowNoState) | Qt::WindowMinimized);
        // Not show(), which makes the window normal first.
        window_->setVisible(true);
    }
}

QWindow* MainWindowCloseController::blockingDialog() const {
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (candidate == window_ || !candidate->isVisible() || candidate->modality() == Qt::NonModal) continue;
        if (candidate->modality() == Qt::ApplicationModal) return candidate;
        for (QWindow* parent = candidate->transientParent(); parent; parent = parent->transientParent())
            if (parent == window_) return candidate;
    }
    return nullptr;
}

void MainWindowCloseController::showMainWindow() {
    if (!window_) return;
    // A window minimised once keeps "start iconic" in its hints after it is restored by the
    // window manager; mapped again from hidden, it would come back minimised while Qt takes it
    // for normal and changes nothing below.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        setInitialStateNormal(x11->connection(), static_cast<std::uint32_t>(window_->winId()));
    }
    Qt::WindowStates states = window_->windowStates();
    states.setFlag(Qt::WindowMinimized, false);
    window_->setWindowStates(states);
    const std::optional<Qt::WindowStates> restored = window_->isVisible() ? std::nullopt : restorePlace();
    window_->show();
    if (restored) window_->setWindowStates(window_->windowStates() | *restored);
    window_->raise();
    // A blocked window takes no keys: activated, it would hold the keyboard (and draw its focus
    // ring) while typing reaches nothing, until the dialog is clicked. The dialog comes back
    // with its window; its activation waits until it is on screen again.
    if (QWindow* dialog = blockingDialog()) {
        dialog->setWindowStates(dialog->windowStates() & ~Qt::WindowMinimized);
        dialog->raise();
        dialog->requestActivate();
        return;
    }
    window_->requestActivate();
}

}  // namespace ulvano

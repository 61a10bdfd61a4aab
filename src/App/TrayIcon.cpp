#include "App/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

constexpr auto kLookoutInterval = std::chrono::seconds(2);

}  // namespace

TrayIcon::TrayIcon(QIcon icon, std::function<StatusMenuState()> state, QObject* parent)
    : QObject(parent), icon_(std::move(icon)), state_(std::move(state)) {
    // The tray host can also go away and come back (a panel restarting): keep watching.
    lookout_.setInterval(kLookoutInterval);
    connect(&lookout_, &QTimer::timeout, this, &TrayIcon::lookForTray);
    lookout_.start();
    lookForTray();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isVisible() const {
    return trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::refresh() {
    if (menu_) rebuild();
}

void TrayIcon::lookForTray() {
    if (!trayIcon_ && QSystemTrayIcon::isSystemTrayAvailable()) create();
    const bool visible = isVisible();
    if (visible != wasVisible_) {
        wasVisible_ = visible;
        Log::info("[TrayIcon] %s", visible ? "Shown on the system tray" : "No system tray");
        emit visibilityChanged();
    }
}

void TrayIcon::create() {
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIcon::rebuild);
    trayIcon_ = std::make_unique<QSystemTrayIcon>(icon_);
    trayIcon_->setToolTip(QStringLiteral("Ulvano"));
    trayIcon_->setContextMenu(menu_.get());
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit showWindowRequested();
    });
    rebuild();
    trayIcon_->show();
}

void TrayIcon::rebuild() {
    // The entries go later, not now: a rebuild can come from inside an entry's own action.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    for (const StatusMenuEntry& entry : buildStatusMenu(state_ ? state_() : StatusMenuState{})) {
        if (entry.isSeparator) {
            menu_->addSeparator();
            continue;
        }
        QString title = QString::fromStdString(entry.title);
        // The key chooses the entry while the menu is open: its first occurrence in the title
        // becomes the entry's mnemonic.
        if (entry.key != 0) {
            const auto at = title.indexOf(QChar(entry.key), 0, Qt::CaseInsensitive);
            if (at >= 0) title.insert(at, QLatin1Char('&'));
        }
        QAction* action = menu_->addAction(title);
        action->setEnabled(entry.enabled);
        switch (entry.action) {
            case StatusMenuAction::none: break;
            case StatusMenuAction::showWindow:
                connect(action, &QAction::triggered, this, &TrayIcon::showWindowRequested);
                break;
            case StatusMenuAction::toggleTransmission:
                connect(action, &QAction::triggered, this, &TrayIcon::toggleTransmissionRequested);
                break;
            case StatusMenuAction::quit: connect(action, &QAction::triggered, this, &TrayIcon::quitRequested); break;
        }
    }
}

}  // namespace ulvano

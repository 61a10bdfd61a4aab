#include "App/TrayIcon.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSystemTrayIcon>

#include "Features/Style/WidgetPalette.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

constexpr auto kLookoutInterval = std::chrono::seconds(2);

// The key chooses the entry while the menu is open: its first occurrence in the title becomes
// the entry's mnemonic.
QString menuText(const StatusMenuEntry& entry) {
    QString title = QString::fromStdString(entry.title);
    if (entry.key != 0) {
        const auto at = title.indexOf(QChar(entry.key), 0, Qt::CaseInsensitive);
        if (at >= 0) title.insert(at, QLatin1Char('&'));
    }
    return title;
}

// The application as the accessibility bus lists it: its windows, as Qt lists them, and then
// each open menu of its own (the tray menu). Qt leaves pop-ups out of the list, yet names the
// application as the open menu's parent: a screen reader met a menu its parent did not list
// and gave up on it.
class ApplicationWithOpenMenus final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + static_cast<int>(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || child == nullptr) return window;
        const int menu = static_cast<int>(openMenus().indexOf(qobject_cast<QMenu*>(child->object())));
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + menu;
    }

private:
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (menu != nullptr && menu->parentWidget() == nullptr && menu->isVisible()) menus.append(menu);
        }
        return menus;
    }
};

// Asked with each class of an object, most derived first; answers for the application object.
QAccessibleInterface* applicationInterface(const QString& className, QObject* object) {
    if (object == nullptr || object != QCoreApplication::instance() ||
        className != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    return new ApplicationWithOpenMenus;
}

}  // namespace

void listOpenMenusOnTheAccessibilityBus() {
    QAccessible::installFactory(&applicationInterface);
}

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
    // What a screen reader calls the open menu: the application's name, as the icon's tool tip.
    menu_->setAccessibleName(QStringLiteral("Ulvano"));
    applyColors();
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

void TrayIcon::followColors(QObject* colors) {
    if (colors_) disconnect(colors_, nullptr, this, nullptr);
    colors_ = colors;
    if (!colors_) return;
    const QMetaObject* meta = colors_->metaObject();
    const QMetaProperty dark = meta->property(meta->indexOfProperty("dark"));
    const QMetaMethod apply = metaObject()->method(metaObject()->indexOfSlot("applyColors()"));
    if (dark.hasNotifySignal()) connect(colors_, dark.notifySignal(), this, apply);
    applyColors();
}

void TrayIcon::applyColors() {
    if (!colors_ || !menu_) return;
    const auto color = [this](const char* name) { return colors_->property(name).value<QColor>(); };
    menu_->setPalette(widgetPalette(color("window"), color("primary"), color("secondary"), color("accent")));
}

void TrayIcon::rebuild() {
    std::vector<StatusMenuEntry> entries = buildStatusMenu(state_ ? state_() : StatusMenuState{});
    if (entries == shown_) return;
    const QList<QAction*> actions = menu_->actions();
    const auto sameKind = [](const StatusMenuEntry& a, const StatusMenuEntry& b) {
        return a.isSeparator == b.isSeparator && a.action == b.action && a.key == b.key;
    };
    const bool sameShape = actions.size() == static_cast<qsizetype>(entries.size()) &&
                           entries.size() == shown_.size() &&
                           std::equal(entries.begin(), entries.end(), shown_.begin(), sameKind);
    if (sameShape) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].isSeparator) continue;
            actions[static_cast<qsizetype>(i)]->setText(menuText(entries[i]));
            actions[static_cast<qsizetype>(i)]->setEnabled(entries[i].enabled);
        }
    } else {
        // The entries go later, not now: a rebuild can come from inside an entry's own action.
        for (QAction* old : actions) {
            menu_->removeAction(old);
            old->deleteLater();
        }
        for (const StatusMenuEntry& entry : entries) addEntry(entry);
    }
    shown_ = std::move(entries);
}

void TrayIcon::addEntry(const StatusMenuEntry& entry) {
    if (entry.isSeparator) {
        menu_->addSeparator();
        return;
    }
    QAction* action = menu_->addAction(menuText(entry));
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

}  // namespace ulvano

#include "Features/Input/KeyboardUse.h"

#include <QCoreApplication>

#include <algorithm>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QQuickItem>

namespace ulvano {
namespace {

bool isReturn(const QKeyEvent& key) {
    const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Buttons of the controls module; their class is not public, so it is known by its name.
bool isButton(QObject* object) {
    const auto* item = qobject_cast<QQuickItem*>(object);
    return item != nullptr && item->isEnabled() && item->inherits("QQuickAbstractButton");
}

// A control that Space turns on and off, where Return belongs to the dialog's default button.
bool isToggle(QObject* object) {
    return object->inherits("QQuickCheckBox") || object->inherits("QQuickSwitch");
}

// The default button that the nearest item around names, if it can be pressed.
QObject* defaultButtonAround(QObject* object) {
    const auto* item = qobject_cast<QQuickItem*>(object);
    for (const QQuickItem* around = item != nullptr ? item->parentItem() : nullptr; around != nullptr;
         around = around->parentItem()) {
        const QVariant named = around->property("defaultButton");
        if (!named.isValid()) continue;
        auto* button = named.value<QQuickItem*>();
        return isButton(button) ? button : nullptr;
    }
    return nullptr;
}

}  // namespace

KeyboardUse::KeyboardUse(QObject* parent) : QObject(parent) {
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

KeyboardUse::~KeyboardUse() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool KeyboardUse::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            if (event->type() == QEvent::KeyPress && key.key() != Qt::Key_Shift && key.key() != Qt::Key_Control &&
                key.key() != Qt::Key_Alt && key.key() != Qt::Key_Meta)
                setActive(true);
            if (!isReturn(key) || !isButton(watched)) break;
            QObject* target = isToggle(watched) ? defaultButtonAround(watched) : nullptr;
            if (target == nullptr) target = watched;
            // The button's own Space path: it shows as pressed while the key is down, toggles
            // what it toggles and clicks on the release.
            if (!key.isAutoRepeat()) {
                QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
                QCoreApplication::sendEvent(target, &space);
            }
            return true;
        }
        case QEvent::FocusIn: {
            // A window coming back to the front hands the focus back to where it was: the view
            // stays where the user scrolled it meanwhile.
            const bool windowReturned = static_cast<const QFocusEvent&>(*event).reason() == Qt::ActiveWindowFocusReason;
            if (auto* item = qobject_cast<QQuickItem*>(watched); item != nullptr) {
                follow(item);
                if (!windowReturned) reveal(*item);
            }
            break;
        }
        case QEvent::FocusOut:
            if (watched == followed_) follow(nullptr);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            setActive(false);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardUse::reveal(QQuickItem& item) {
    // Room for the focus ring drawn around the control.
    constexpr qreal margin = 4;
    // The smallest move of a view that shows [low, high], clamped to what the view can scroll.
    const auto moved = [](qreal position, qreal extent, qreal content, qreal low, qreal high) {
        qreal target = position;
        if (high - low > extent || low < position) target = low;
        else if (high > position + extent) target = high - extent;
        return std::clamp(target, 0.0, std::max(0.0, content - extent));
    };
    for (QQuickItem* view = item.parentItem(); view != nullptr; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) continue;
        auto* content = view->property("contentItem").value<QQuickItem*>();
        if (content == nullptr) continue;
        const QRectF shown =
            item.mapRectToItem(content, QRectF(0, 0, item.width(), item.height())).adjusted(-margin, -margin, margin, margin);
        const qreal x = view->property("contentX").toReal();
        const qreal y = view->property("contentY").toReal();
        const qreal newX = moved(x, view->width(), view->property("contentWidth").toReal(), shown.left(), shown.right());
        const qreal newY = moved(y, view->height(), view->property("contentHeight").toReal(), shown.top(), shown.bottom());
        if (!qFuzzyCompare(newX + 1, x + 1)) view->setProperty("contentX", newX);
        if (!qFuzzyCompare(newY + 1, y + 1)) view->setProperty("contentY", newY);
    }
}

void KeyboardUse::follow(QQuickItem* item) {
    for (const auto& watch : watches_) disconnect(watch);
    watches_.clear();
    followed_ = item;
    if (item == nullptr) return;
    // Many items move in one layout pass: one reveal once they have all settled.
    const auto moved = [this] {
        if (revealPending_) return;
        revealPending_ = true;
        QMetaObject::invokeMethod(this, &KeyboardUse::revealFollowed, Qt::QueuedConnection);
    };
    // Where the item lies within what scrolls it changes when it or one of the items around it
    // moves or changes size, short of a scrolling area's content, which moves when the user
    // scrolls: that move is the user's own and is left alone.
    for (QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        const QQuickItem* around = at->parentItem();
        const bool scrolledContent = around != nullptr && around->inherits("QQuickFlickable") &&
                                     around->property("contentItem").value<QQuickItem*>() == at;
        if (!scrolledContent) {
            watches_.push_back(connect(at, &QQuickItem::xChanged, this, moved));
            watches_.push_back(connect(at, &QQuickItem::yChanged, this, moved));
        }
        watches_.push_back(connect(at, &QQuickItem::widthChanged, this, moved));
        watches_.push_back(connect(at, &QQuickItem::heightChanged, this, moved));
    }
}

void KeyboardUse::revealFollowed() {
    revealPending_ = false;
    if (followed_ != nullptr && followed_->hasActiveFocus() && followed_->isVisible()) reveal(*followed_);
}

void KeyboardUse::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit activeChanged();
}

}  // namespace ulvano

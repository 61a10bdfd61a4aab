#include "Features/Input/SpokenRole.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

#include "Features/Input/AccessibleVeil.h"

namespace ulvano {
namespace {

constexpr const char* roleProperty = "accessibleRole";
constexpr const char* checkedProperty = "accessibleChecked";

// The item's Accessible attached object, when it has one.
QObject* accessibleOf(const QQuickItem& item) {
    for (QObject* child : item.children()) {
        if (child->inherits("QQuickAccessibleAttached")) return child;
    }
    return nullptr;
}

// Whether an item is an element of its own on the bus: it has an Accessible attached object
// that is not set to ignored. What an item that is not holds is listed in its place.
bool listed(const QQuickItem& item) {
    const QObject* accessible = accessibleOf(item);
    return accessible != nullptr && !accessible->property("ignored").toBool();
}

// The element an item is listed under, as the bus finds it for every item.
QAccessibleInterface* listedParent(const QQuickItem& item) {
    QQuickWindow* window = item.window();
    QQuickItem* root = window != nullptr ? window->contentItem() : nullptr;
    for (QQuickItem* parent = item.parentItem(); parent != nullptr; parent = parent->parentItem()) {
        if (parent == root) break;
        if (listed(*parent)) return QAccessible::queryAccessibleInterface(parent);
    }
    return window != nullptr ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

// The controls inside `item` that are elements of their own (a media card's rotate and delete
// buttons), each listed under the nearest listed item above it, as the bus finds their parent.
void collectListedControls(const QQuickItem& item, QList<QQuickItem*>& into) {
    for (QQuickItem* child : item.childItems()) {
        if (listed(*child)) {
            if (child->activeFocusOnTab()) into.append(child);
        } else {
            collectListedControls(*child, into);
        }
    }
}

QRect screenRect(const QQuickItem& item) {
    if (item.window() == nullptr) return {};
    const QPoint topLeft = item.window()->mapToGlobal(item.mapToScene(QPointF(0, 0)).toPoint());
    return {topLeft, QSize(static_cast<int>(item.width()), static_cast<int>(item.height()))};
}

bool shown(const QQuickItem& item) {
    return item.isVisible() && item.window() != nullptr && item.window()->isVisible();
}

class SpokenControl final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit SpokenControl(QQuickItem* item) : QAccessibleObject(item) {}

    QAccessibleInterface* parent() const override { return listedParent(*item()); }

    QAccessibleInterface* child(int index) const override {
        const auto items = controls();
        if (index < 0 || index >= items.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(items.at(index));
    }

    int childCount() const override { return static_cast<int>(controls().size()); }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        return static_cast<int>(controls().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QWindow* window() const override { return item()->window(); }
    QRect rect() const override { return screenRect(*item()); }

    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(item()->property(roleProperty).toInt());
    }

    QString text(QAccessible::Text kind) const override {
        const QObject* accessible = accessibleOf(*item());
        if (accessible == nullptr) return {};
        if (kind == QAccessible::Name) return accessible->property("name").toString();
        if (kind == QAccessible::Description) return accessible->property("description").toString();
        return {};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const QQuickItem& control = *item();
        if (const QObject* accessible = accessibleOf(control)) {
            state.selectable = accessible->property("selectable").toBool();
            state.selected = accessible->property("selected").toBool();
            state.checkable = accessible->property("checkable").toBool();
            state.checked = accessible->property("checked").toBool();
        }
        // A button's own (unchecked) state overwrites Accessible.checked: the control says it.
        const QVariant checked = control.property(checkedProperty);
        if (checked.isValid() && (role() == QAccessible::RadioButton || role() == QAccessible::CheckBox)) {
            state.checkable = true;
            state.checked = checked.toBool();
        }
        state.invisible = !shown(control);
        state.focusable = control.isEnabled();
        state.focused = control.hasActiveFocus();
        state.disabled = !control.isEnabled();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override {
        if (name != pressAction() || !item()->isEnabled()) return;
        // The control's own press when it has one; otherwise its Accessible.onPressAction.
        if (item()->metaObject()->indexOfMethod("accessiblePressAction()") >= 0) {
            QMetaObject::invokeMethod(item(), "accessiblePressAction");
        } else if (QObject* accessible = accessibleOf(*item())) {
            QMetaObject::invokeMethod(accessible, "pressAction");
        }
    }

private:
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QList<QQuickItem*> controls() const {
        QList<QQuickItem*> items;
        collectListedControls(*item(), items);
        return items;
    }
};

class VeilInterface final : public QAccessibleObject {
public:
    explicit VeilInterface(AccessibleVeil* veil) : QAccessibleObject(veil) {}

    QAccessibleInterface* parent() const override { return listedParent(*veil()); }

    QAccessibleInterface* child(int index) const override {
        const auto items = shownItems();
        if (index < 0 || index >= items.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(items.at(index));
    }

    int childCount() const override { return static_cast<int>(shownItems().size()); }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        return static_cast<int>(shownItems().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Pane; }
    QWindow* window() const override { return veil()->window(); }
    QRect rect() const override { return screenRect(*veil()); }

    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = veil()->veiled() || !shown(*veil());
        return state;
    }

private:
    AccessibleVeil* veil() const { return static_cast<AccessibleVeil*>(object()); }

    static void collectListed(const QQuickItem& item, QList<QQuickItem*>& into) {
        for (QQuickItem* child : item.childItems()) {
            if (listed(*child)) into.append(child);
            else collectListed(*child, into);
        }
    }

    QList<QQuickItem*> shownItems() const {
        QList<QQuickItem*> items;
        if (!veil()->veiled()) collectListed(*veil(), items);
        return items;
    }
};

// Asked with each class of an object, most derived first: these answer before Qt Quick's own
// factory, which answers for every item under its base class's name.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String(AccessibleVeil::staticMetaObject.className())) {
        if (auto* veil = qobject_cast<AccessibleVeil*>(object)) return new VeilInterface(veil);
        return nullptr;
    }
    // Only the most derived class is looked at: the control's QML type declares the property.
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (object->metaObject()->indexOfProperty(roleProperty) < 0) return nullptr;
    return new SpokenControl(item);
}

}  // namespace

void installAccessibleInterfaces() {
    QAccessible::installFactory(&factory);
}

}  // namespace ulvano

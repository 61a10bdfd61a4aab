/*
 * Flips the veil flag and, while accessibility is active, announces the change as a state change
 * followed by a hide or show event.
 */
#include "Features/Input/AccessibleVeil.h"

#include <QAccessible>

namespace ulvano {

AccessibleVeil::AccessibleVeil(QQuickItem* parent) : QQuickItem(parent) {}

void AccessibleVeil::setVeiled(bool veiled) {
    if (veiled_ == veiled) return;
    veiled_ = veiled;
    emit veiledChanged();
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    // Marks which state bit changed, not its new value, so it is true when unveiling too.
    changed.invisible = true;
    QAccessibleStateChangeEvent stateChange(this, changed);
    QAccessible::updateAccessibility(&stateChange);
    QAccessibleEvent shown(this, veiled ? QAccessible::ObjectHide : QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace ulvano

import QtQuick
import QtQuick.Templates as T

// Speaks for a button under the role its screen declares. Qt 6.4's controls report their
// built-in role (push button, list item) to screen readers whatever Accessible.role says, so the
// button hides itself (Accessible.ignored) and this item, laid over it, carries the role, the
// button's name, description and selection, and its press.
Item {
    id: standIn

    required property T.AbstractButton control
    required property int role

    anchors.fill: parent
    Accessible.role: standIn.role
    Accessible.name: control.Accessible.name
    Accessible.description: control.Accessible.description
    Accessible.focusable: true
    Accessible.focused: control.activeFocus
    Accessible.selectable: control.Accessible.selectable
    Accessible.selected: control.Accessible.selected
    Accessible.onPressAction: if (standIn.control.enabled) standIn.control.clicked()
}

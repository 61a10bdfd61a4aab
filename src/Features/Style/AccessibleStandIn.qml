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

    function accessiblePressAction() {
        if (standIn.control.enabled)
            standIn.control.clicked()
    }
    // Links and buttons list a press by their role, and the accessibility layer then calls the
    // function above; other roles (tabs, combo boxes) list one only for a handler of the signal,
    // which a role that lists it already would list a second time.
    Component.onCompleted: {
        if (role !== Accessible.Link && role !== Accessible.Button && role !== Accessible.CheckBox
                && role !== Accessible.RadioButton)
            Accessible.pressAction.connect(accessiblePressAction)
    }
}

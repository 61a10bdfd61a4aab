import QtQuick
import QtQuick.Controls
import Ulvano.Input

// A button of the screens' own look. Tab reaches it; Space, Return and Enter press it (Return
// and Enter through KeyboardUse); a screen reader's press clicks it. Qt's buttons list the press
// action by their role but do not act on it: the function below is what the accessibility layer
// calls, and unlike an Accessible.onPressAction handler it adds no second "Press" to the list.
AbstractButton {
    id: button

    // The keyboard brought the focus here: the ring shows, and the hint with it.
    readonly property bool keyboardFocused: visualFocus || activeFocus && KeyboardUse.active
    // The tool tip of a button that shows only an icon: on hover, and while the keyboard focus
    // is on it, since a keyboard user cannot hover to learn what the icon does.
    property string hint

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    ToolTip.text: hint
    // Not a plain binding: a tool tip that closes itself (a press elsewhere) writes its
    // visibility and would end such a binding for good.
    Binding {
        target: button.ToolTip
        property: "visible"
        when: button.hint.length > 0
        value: button.hovered || button.keyboardFocused
    }

    function accessiblePressAction() {
        if (enabled)
            clicked()
    }
}

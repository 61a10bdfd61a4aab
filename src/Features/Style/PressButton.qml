import QtQuick
import QtQuick.Controls
import Ulvano.Style

// A button of the screens' own look. Tab reaches it; Space, Return and Enter press it (Return
// and Enter through KeyboardUse); a screen reader's press clicks it. Qt's buttons list the press
// action by their role but do not act on it: the function below is what the accessibility layer
// calls, and unlike an Accessible.onPressAction handler it adds no second "Press" to the list.
AbstractButton {
    // The keyboard brought the focus here: the ring shows, and an icon-only button's tool tip
    // with it, since a keyboard user cannot hover to learn what the icon does.
    readonly property bool keyboardFocused: visualFocus || activeFocus && KeyboardUse.active

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    function accessiblePressAction() {
        if (enabled)
            clicked()
    }
}

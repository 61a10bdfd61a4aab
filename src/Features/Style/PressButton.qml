import QtQuick
import QtQuick.Controls

// A button of the screens' own look. Tab reaches it; Space, Return and Enter press it (Return
// and Enter through KeyboardUse); a screen reader's press clicks it. Qt's buttons list the press
// action by their role but do not act on it: the function below is what the accessibility layer
// calls, and unlike an Accessible.onPressAction handler it adds no second "Press" to the list.
AbstractButton {
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    function accessiblePressAction() {
        if (enabled)
            clicked()
    }
}

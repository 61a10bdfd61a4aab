import QtQuick
import QtQuick.Templates as T
import Ulvano.Style
import Ulvano.Input

// A ring around a control while the keyboard's focus is on it, for the controls whose style
// shows that focus only as a faint tint. Declared inside the control; it follows the control's
// background (or the control itself when it has none) with a gap, so it shows on filled buttons.
Rectangle {
    required property T.Control control
    readonly property Item face: control.background

    objectName: "focusRing"
    x: (face ? face.x : 0) - 3
    y: (face ? face.y : 0) - 3
    width: (face ? face.width : control.width) + 6
    height: (face ? face.height : control.height) + 6
    radius: 7
    color: "transparent"
    border.width: 2
    border.color: Colors.accent
    visible: control.visualFocus || control.activeFocus && KeyboardUse.active
}

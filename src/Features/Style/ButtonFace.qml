import QtQuick
import QtQuick.Templates as T

// A push button's face drawn with plain rectangles. Material draws its buttons through an
// elevation layer that the software scene graph (every machine without a GPU) leaves out, which
// left a highlighted button's white label on nothing; an edge stands in for the shadow.
Rectangle {
    id: face

    required property T.Button control
    // The fill of a highlighted (default) button.
    property color accent: Colors.accent

    implicitWidth: 64
    implicitHeight: 36
    radius: 4
    color: !control.enabled ? Colors.alpha(Colors.foreground, 0.06)
                            : control.highlighted ? face.accent : Colors.alpha(Colors.foreground, 0.10)
    border.width: 1
    border.color: control.highlighted && control.enabled ? Qt.darker(face.accent, 1.25)
                                                         : Colors.alpha(Colors.foreground, 0.18)

    // Hovered and pressed, the face darkens or lightens with the theme's foreground.
    Rectangle {
        anchors.fill: parent
        radius: face.radius
        color: Colors.alpha(Colors.foreground, face.control.down ? 0.14 : face.control.hovered ? 0.07 : 0)
    }
}

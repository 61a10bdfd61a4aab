import QtQuick
import QtQuick.Templates as T

// A switch's track and knob drawn with plain rectangles, the knob edged so that it reads on
// either track. Material lifts its knob through an elevation layer that the software scene graph
// leaves out, which left a switch whose on and off differed only by the track's colour.
Item {
    id: knob

    required property T.Switch control

    x: control.leftPadding + (control.availableWidth - width) / 2
    y: control.topPadding + (control.availableHeight - height) / 2
    implicitWidth: 38
    implicitHeight: 32

    Rectangle {
        width: parent.width
        height: 14
        radius: height / 2
        y: (parent.height - height) / 2
        color: !knob.control.enabled ? Colors.alpha(Colors.foreground, 0.12)
             : knob.control.checked ? Colors.alpha(Colors.accent, 0.5) : Colors.alpha(Colors.foreground, 0.3)
    }

    Rectangle {
        objectName: "switchHandle"
        width: 20
        height: 20
        radius: width / 2
        y: (parent.height - height) / 2
        x: Math.max(0, Math.min(parent.width - width, knob.control.visualPosition * parent.width - width / 2))
        color: !knob.control.enabled ? (Colors.dark ? "#424242" : "#bdbdbd")
             : knob.control.checked ? Colors.accent : (Colors.dark ? "#bdbdbd" : "#fafafa")
        border.width: 1
        border.color: knob.control.checked ? Qt.darker(Colors.accent, 1.3) : Colors.alpha(Colors.foreground, 0.35)

        Behavior on x {
            enabled: !knob.control.pressed
            SmoothedAnimation { duration: 300 }
        }
    }
}

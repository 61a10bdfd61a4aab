import QtQuick
import QtQuick.Controls
import Ulvano.Style

// A flat button that shows only a symbol; its tool tip is also its accessible name.
PressButton {
    id: root

    property string symbol
    property real points: 11
    property color color: Colors.primary
    property string toolTip
    // Degrees; a running task can turn the symbol.
    property real symbolRotation: 0

    implicitWidth: Math.max(20, Math.round(points * 1.15) + 8)
    implicitHeight: implicitWidth
    Accessible.name: toolTip
    Accessible.description: toolTip

    hint: toolTip
    ToolTip.delay: 600

    background: Rectangle {
        radius: 4
        color: root.down ? Colors.alpha(Colors.foreground, 0.12)
                         : root.hovered ? Colors.alpha(Colors.foreground, 0.06) : "transparent"
        border.width: root.keyboardFocused ? 2 : 0
        border.color: Colors.accent
    }

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            symbol: root.symbol
            points: root.points
            color: root.enabled ? root.color : Colors.alpha(root.color, 0.4)
            rotation: root.symbolRotation
        }
    }
}

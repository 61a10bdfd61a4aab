import QtQuick
import QtQuick.Controls

// A flat button that shows only a symbol; its tool tip is also its accessible name.
AbstractButton {
    id: root

    property string symbol
    property real points: 11
    property color color: Colors.primary
    property string toolTip
    // Degrees; a running task can turn the symbol.
    property real symbolRotation: 0

    implicitWidth: Math.max(20, Math.round(points * 1.15) + 8)
    implicitHeight: implicitWidth
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // Screen readers press it; Return and Enter press it as Space does.
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.description: toolTip

    ToolTip.visible: hovered && toolTip.length > 0
    ToolTip.delay: 600
    ToolTip.text: toolTip

    background: Rectangle {
        radius: 4
        color: root.down ? Colors.alpha(Colors.foreground, 0.12)
                         : root.hovered ? Colors.alpha(Colors.foreground, 0.06) : "transparent"
        border.width: root.visualFocus ? 2 : 0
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

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of equal segments of which one is chosen. Reports the user's choice through
// `activated`; `currentIndex` follows whatever the screen binds it to.
Rectangle {
    id: root

    // Each element: { text: string, symbol: string (may be empty) }.
    property var segments: []
    property int currentIndex: -1
    property string accessibleLabel

    signal activated(int index)

    implicitHeight: 28
    implicitWidth: 240
    radius: 7
    color: Colors.alpha(Colors.foreground, 0.06)

    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleLabel

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: root.segments
            delegate: AbstractButton {
                id: segment

                required property var modelData
                required property int index
                readonly property bool chosen: index === root.currentIndex

                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                // Screen readers press it; Return and Enter press it as Space does.
                Accessible.onPressAction: if (enabled) clicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                checkable: false
                text: modelData.text

                Accessible.role: Accessible.PageTab
                Accessible.ignored: true
                Accessible.name: text
                Accessible.selectable: true
                Accessible.selected: chosen
                Accessible.checkable: true
                Accessible.checked: chosen

                onClicked: root.activated(index)

                AccessibleStandIn {
                    control: segment
                    role: Accessible.PageTab
                }

                background: Rectangle {
                    radius: 5
                    color: segment.chosen ? Colors.accent
                                          : segment.hovered ? Colors.alpha(Colors.foreground, 0.06) : "transparent"
                    border.width: segment.visualFocus ? 2 : 0
                    // The chosen segment is filled with the accent: its ring takes the text colour.
                    border.color: segment.chosen ? Colors.primary : Colors.accent
                }
                contentItem: RowLayout {
                    spacing: 4
                    Item {
                        Layout.fillWidth: true
                    }
                    SymbolIcon {
                        visible: symbol.length > 0
                        symbol: segment.modelData.symbol || ""
                        points: 11
                        color: segment.chosen ? Colors.white : Colors.secondary
                    }
                    PlainText {
                        text: segment.text
                        font: segment.chosen ? Fonts.semibold(11) : Fonts.medium(11)
                        color: segment.chosen ? Colors.white : Colors.primary
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}

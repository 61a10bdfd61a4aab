import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input

// A display or a window the user can choose to capture: its symbol, a badge or subtitle, its
// name and what it captures. A click selects it.
PressButton {
    id: card

    required property string sourceId
    required property string name
    required property string subtitle
    required property bool isPrimary
    required property string resolution
    required property string iconName
    property bool isSelected

    signal select()

    padding: 6
    // One of the sources to choose from: a radio button, which a screen reader speaks as chosen
    // or not (this Qt would show its built-in role, push button: see Features/Input/SpokenRole.h).
    readonly property int accessibleRole: Accessible.RadioButton
    readonly property bool accessibleChecked: isSelected
    Accessible.role: accessibleRole
    Accessible.name: name
    Accessible.checkable: true
    // Follows accessibleChecked, so that the change it announces reads the new state.
    Accessible.checked: accessibleChecked
    Accessible.selectable: true
    Accessible.selected: isSelected

    onClicked: card.select()

    background: Rectangle {
        radius: 10
        color: card.isSelected ? Colors.alpha(Colors.accent, 0.08) : "transparent"
        border.width: (card.visualFocus || card.activeFocus && KeyboardUse.active) ? 2 : 0
        border.color: Colors.accent
    }

    implicitWidth: content.implicitWidth + leftPadding + rightPadding
    implicitHeight: content.implicitHeight + topPadding + bottomPadding
    contentItem: Item {}

    Column {
        id: content
        x: card.leftPadding
        y: card.topPadding
        spacing: 8

        Item {
            width: 150
            height: 75

            Rectangle {
                objectName: "previewFill"
                anchors.fill: parent
                radius: 8
                color: card.isSelected ? Colors.alpha(Colors.accent, 0.15) : Colors.window
            }
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 4

                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: card.iconName
                    points: 22
                    color: card.isSelected ? Colors.accent : Colors.secondary
                }
                Rectangle {
                    objectName: "mainBadge"
                    visible: card.isPrimary
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: mainText.implicitWidth + 8
                    height: mainText.implicitHeight + 4
                    radius: 3
                    color: Colors.alpha(Colors.accent, 0.2)
                    PlainText {
                        id: mainText
                        anchors.centerIn: parent
                        text: "MAIN"
                        font: Fonts.heavy(8)
                        color: Colors.accent
                    }
                }
                PlainText {
                    objectName: "previewSubtitle"
                    visible: !card.isPrimary && card.subtitle.length > 0
                    width: parent.width - 12
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: card.subtitle
                    font: Fonts.medium(8)
                    color: Colors.secondary
                }
            }
            Rectangle {
                objectName: "previewBorder"
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: card.isSelected ? 2 : 1
                border.color: card.isSelected ? Colors.accent : Colors.alpha(Colors.foreground, 0.1)
            }
        }

        Column {
            width: 150
            spacing: 2
            NameText {
                objectName: "nameText"
                width: parent.width
                text: card.name
                font: card.isSelected ? Fonts.bold(11) : Fonts.medium(11)
            }
            PlainText {
                width: parent.width
                text: card.resolution
                font: Fonts.regular(10)
                color: Colors.secondary
                elide: Text.ElideNone
                wrapMode: Text.Wrap
            }
        }
    }
}

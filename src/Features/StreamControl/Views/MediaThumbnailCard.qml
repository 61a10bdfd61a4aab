import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input

// An imported image or video: its thumbnail (or symbol) turned by the item's rotation, a VIDEO
// badge for videos, a rotate and a delete button, its name and kind. A click on the card selects
// it; the two buttons run only their own action.
PressButton {
    id: card

    required property string sourceId
    required property string name
    required property string subtitle
    required property string iconName
    required property bool isVideo
    required property int rotationAngle
    required property bool hasThumbnail
    required property string thumbnailUrl
    property bool isSelected

    readonly property bool isHovered: hovered
    readonly property bool isDeleteHovered: deleteButton.hovered
    readonly property bool isRotateHovered: rotateButton.hovered

    signal select()
    signal remove()
    signal rotate()

    // 6 inside the card's background, and 4 more at the top, bottom and trailing side so the
    // buttons sticking out of the preview stay inside the card.
    topPadding: 10
    bottomPadding: 10
    leftPadding: 6
    rightPadding: 10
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
        x: 0
        y: 4
        width: card.width - 4
        height: card.height - 8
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
            id: preview
            width: 150
            height: 75

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Colors.window
            }
            Item {
                anchors.fill: parent
                clip: true
                visible: card.hasThumbnail

                Image {
                    objectName: "thumbnail"
                    readonly property bool quarterTurn: card.rotationAngle % 180 !== 0
                    anchors.centerIn: parent
                    // Turned a quarter, the picture is laid out with the frame's sides swapped so
                    // that, once turned, it still fills the frame.
                    width: quarterTurn ? parent.height : parent.width
                    height: quarterTurn ? parent.width : parent.height
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                    source: card.hasThumbnail ? card.thumbnailUrl : ""
                    sourceSize.width: 300
                    sourceSize.height: 300
                    rotation: card.rotationAngle
                }
            }
            SymbolIcon {
                objectName: "placeholderSymbol"
                visible: !card.hasThumbnail
                anchors.centerIn: parent
                symbol: card.iconName
                points: 22
                rotation: card.rotationAngle
                color: card.isSelected ? Colors.accent : Colors.secondary
            }
            Rectangle {
                objectName: "videoBadge"
                visible: card.isVideo
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 5
                width: badgeRow.implicitWidth + 12
                height: badgeRow.implicitHeight + 4
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.75)
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "play.fill"
                        points: 8
                        color: Colors.white
                    }
                    PlainText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "VIDEO"
                        font: Fonts.bold(8)
                        color: Colors.white
                    }
                }
            }
            Rectangle {
                objectName: "previewBorder"
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: card.isSelected ? 2.5 : 1
                border.color: card.isSelected ? Colors.accent : Colors.alpha(Colors.foreground, 0.12)
            }
            MediaCardButton {
                id: rotateButton
                objectName: "rotateButton"
                x: preview.width - width + 9
                y: preview.height - height + 9
                text: "Rotate"
                subject: card.name
                symbol: "arrow.clockwise"
                points: 10
                hoverColor: Colors.accent
                emphasized: card.hovered || card.isSelected
                onClicked: card.rotate()
            }
            MediaCardButton {
                id: deleteButton
                objectName: "deleteButton"
                x: preview.width - width + 9
                y: -9
                text: "Delete"
                subject: card.name
                symbol: "xmark.circle.fill"
                points: 18
                hoverColor: Colors.red
                emphasized: card.hovered || card.isSelected
                onClicked: card.remove()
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
                text: card.subtitle
                font: Fonts.regular(9.5)
                color: Colors.secondary
            }
        }
    }
}

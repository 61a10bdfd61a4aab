import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Ulvano.Style
import Ulvano.Input
import Ulvano.StreamControl.ViewModels

// The tile that imports a media file: a click opens the file dialog, a file dropped on it is
// imported. Resting on it for half a second shows the supported formats.
PressButton {
    id: card

    property string title
    property string subtitle
    property string symbolName
    property color accentColor: Colors.accent
    // Decides which dropped file may be imported (the first local regular file).
    required property StreamControlViewModel viewModel
    // How long the pointer rests on the tile before the tool tip shows.
    property int tooltipDelay: 500

    readonly property bool isTargeted: dropArea.containsDrag && dropArea.acceptsDrag
    readonly property bool isHovered: hovered
    // The tool tip is wanted; a file drag over the tile hides it without clearing this.
    property bool showTooltip: false
    readonly property alias hoverTimer: hoverTimer

    signal importRequested()
    signal dropUrl(url url)

    padding: 6
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle

    onClicked: card.importRequested()
    onHoveredChanged: {
        hoverTimer.stop()
        if (hovered) {
            hoverTimer.start()
        } else {
            card.showTooltip = false
        }
    }

    // Hands the first dropped local file to dropUrl; false (not handled) when none.
    function dropFiles(urls: list<url>): bool {
        const chosen = card.viewModel.firstLocalFile(urls)
        if (String(chosen).length === 0) return false
        card.dropUrl(chosen)
        return true
    }

    Timer {
        id: hoverTimer
        interval: card.tooltipDelay
        onTriggered: card.showTooltip = true
    }

    background: Rectangle {
        radius: 10
        color: card.hovered ? Colors.alpha(Colors.foreground, 0.04) : "transparent"
        border.width: (card.visualFocus || card.activeFocus && KeyboardUse.active) ? 2 : 0
        border.color: card.accentColor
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
            id: tile
            width: 156
            height: 75

            Rectangle {
                anchors.fill: parent
                color: Colors.alpha(card.accentColor, card.isTargeted ? 0.18 : card.hovered ? 0.08 : 0.03)
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
            // The dashed border lies inside the tile's edge; Qt counts dashes and gaps in
            // stroke widths.
            Shape {
                id: border
                objectName: "dashedBorder"
                anchors.fill: parent
                readonly property real lineWidth: card.isTargeted ? 2 : 1.5
                readonly property real dash: card.isTargeted ? 6 : 4
                readonly property real gap: 3
                readonly property real inset: lineWidth / 2
                readonly property real r: 8 - inset

                ShapePath {
                    strokeColor: Colors.alpha(card.accentColor, card.isTargeted ? 1.0 : card.hovered ? 0.8 : 0.45)
                    strokeWidth: border.lineWidth
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [border.dash / border.lineWidth, border.gap / border.lineWidth]
                    fillColor: "transparent"
                    startX: border.inset + border.r
                    startY: border.inset
                    PathLine { x: tile.width - border.inset - border.r; y: border.inset }
                    PathArc {
                        x: tile.width - border.inset; y: border.inset + border.r
                        radiusX: border.r; radiusY: border.r
                    }
                    PathLine { x: tile.width - border.inset; y: tile.height - border.inset - border.r }
                    PathArc {
                        x: tile.width - border.inset - border.r; y: tile.height - border.inset
                        radiusX: border.r; radiusY: border.r
                    }
                    PathLine { x: border.inset + border.r; y: tile.height - border.inset }
                    PathArc {
                        x: border.inset; y: tile.height - border.inset - border.r
                        radiusX: border.r; radiusY: border.r
                    }
                    PathLine { x: border.inset; y: border.inset + border.r }
                    PathArc {
                        x: border.inset + border.r; y: border.inset
                        radiusX: border.r; radiusY: border.r
                    }
                }
            }
            Column {
                anchors.centerIn: parent
                spacing: 5
                SymbolIcon {
                    objectName: "tileSymbol"
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: card.isTargeted ? "tray.and.arrow.down.fill" : card.symbolName
                    points: 22
                    color: card.accentColor
                    scale: card.isTargeted ? 1.15 : 1.0
                    Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                }
                PlainText {
                    objectName: "tileText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.isTargeted ? "Drop File Here" : "Drop or Click to Import"
                    font: Fonts.semibold(10)
                    color: card.accentColor
                }
            }
        }

        Column {
            width: 156
            spacing: 2
            PlainText {
                width: parent.width
                text: card.title
                font: Fonts.semibold(11)
            }
            // Every format must show, on a second line if need be.
            PlainText {
                objectName: "subtitleText"
                width: parent.width
                text: card.subtitle
                font: Fonts.regular(8.5)
                color: Colors.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
        }
    }

    DropArea {
        id: dropArea
        objectName: "tileDropArea"
        anchors.fill: parent
        // Only drags that carry file addresses tint the tile.
        property bool acceptsDrag: false
        onEntered: drag => {
            // A drag from the file manager offers text/uri-list among its formats.
            acceptsDrag = drag.keys.indexOf("text/uri-list") >= 0
            drag.accepted = acceptsDrag
        }
        onExited: acceptsDrag = false
        onDropped: drop => {
            acceptsDrag = false
            if (card.dropFiles(drop.urls)) {
                drop.accept(Qt.CopyAction)
            } else {
                drop.accepted = false
            }
        }
    }

    // The supported formats, floating above the tile.
    Rectangle {
        id: tooltip
        objectName: "formatsTooltip"
        x: 0
        // Above the tile, however many lines the texts take.
        y: -height - 5
        z: 200
        width: 270
        height: tooltipColumn.implicitHeight + 18
        radius: 9
        visible: opacity > 0
        opacity: card.showTooltip && !card.isTargeted ? 1 : 0
        scale: card.showTooltip && !card.isTargeted ? 1 : 0.95
        color: Colors.alpha(Colors.window, 0.96)
        border.width: 1
        border.color: Colors.alpha(Colors.foreground, 0.14)
        Behavior on opacity { NumberAnimation { duration: card.showTooltip ? 220 : 120; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 220; easing.type: Easing.OutBack } }
        Accessible.role: Accessible.ToolTip
        Accessible.name: "Supported Media Formats"

        // The shadow: black at 0.22, blurred over 8, 3 down.
        SoftShadow {
            objectName: "tooltipShadow"
            z: -1
            width: parent.width
            height: parent.height
            radius: parent.radius
            blur: 8
            shadowOpacity: 0.22
            offsetY: 3
        }
        Column {
            id: tooltipColumn
            x: 9
            y: 9
            width: parent.width - 18
            spacing: 4
            Row {
                spacing: 5
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "info.circle.fill"
                    points: 11
                    color: Colors.accent
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Supported Media Formats"
                    font: Fonts.bold(10.5)
                }
            }
            Item {
                width: parent.width
                height: 3
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Colors.alpha(Colors.foreground, 0.12)
                }
            }
            PlainText {
                width: parent.width
                text: "• Images: PNG, JPG, JPEG, HEIC, WebP, BMP, TIFF, GIF (1 FPS)"
                font: Fonts.regular(9.5)
                color: Colors.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            PlainText {
                width: parent.width
                text: "• Videos: MP4, MOV, M4V, MKV, AVI (Looping)"
                font: Fonts.regular(9.5)
                color: Colors.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            PlainText {
                objectName: "tooltipHint"
                topPadding: 2
                width: parent.width
                text: "Click to choose file or drag directly from the file manager."
                font: Fonts.medium(8.5)
                color: Colors.accent
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Ulvano.Style

// The card every section of the control panel is drawn in: a heading with a symbol, a title and
// an optional control at its right end, then the card's own content.
Rectangle {
    id: card

    property string title
    property string icon
    property real contentSpacing: 10
    // The body, stacked top to bottom.
    default property alias content: body.data
    // Controls at the right end of the heading.
    property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    implicitWidth: 300
    implicitHeight: layout.implicitHeight + 24
    radius: 10
    color: Colors.controlBackground
    border.width: 1
    border.color: Colors.alpha(Colors.foreground, 0.06)

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolIcon {
                symbol: card.icon
                points: 13
                color: Colors.accent
            }
            PlainText {
                Layout.fillWidth: true
                text: card.title
                font: Fonts.semibold(13)
                Accessible.role: Accessible.Heading
            }
            Row {
                id: trailingSlot
                spacing: 8
            }
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: card.contentSpacing
        }
    }
}

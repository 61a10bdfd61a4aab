import QtQuick
import QtQuick.Layouts
import Ulvano.Style

// A settings card: a heading row (teal symbol, title, optional badge) above the card's body,
// on a rounded, faintly outlined surface.
Rectangle {
    id: card

    property string title
    property string systemIcon
    property string headerBadge
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 36
    radius: 14
    color: Colors.alpha(Colors.controlBackground, 0.75)
    border.width: 1
    border.color: Colors.alpha(Colors.foreground, 0.08)

    // Named by its heading alone; its badge describes it.
    Accessible.role: Accessible.Grouping
    Accessible.name: title
    Accessible.description: headerBadge

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 16

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            SymbolIcon {
                symbol: card.systemIcon
                points: 15
                color: Qt.rgba(0, 0.85, 0.78, 1)
            }
            PlainText {
                text: card.title
                font: Fonts.bold(15)
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                visible: card.headerBadge.length > 0
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: badgeText.implicitHeight + 6
                radius: height / 2
                color: Colors.alpha(Colors.foreground, 0.06)

                PlainText {
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.headerBadge
                    font: Fonts.bold(10)
                    color: Colors.secondary
                    // The card's description says it.
                    Accessible.ignored: true
                }
            }
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 0
        }
    }
}

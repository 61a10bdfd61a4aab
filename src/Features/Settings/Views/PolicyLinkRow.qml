import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Input

// A row that opens one of the legal sheets; the whole padded row is the click target.
PressButton {
    id: row

    property string title
    property string subtitle
    property string symbolName

    Layout.fillWidth: true
    leftPadding: 10
    rightPadding: 10
    topPadding: 8
    bottomPadding: 8

    // The row itself is what a screen reader meets and follows, as a link (this Qt would show
    // its built-in role, push button: see Features/Input/SpokenRole.h).
    readonly property int accessibleRole: Accessible.Link
    Accessible.role: accessibleRole
    Accessible.name: title
    Accessible.description: subtitle

    background: Rectangle {
        radius: 8
        color: Colors.alpha(Colors.controlBackground, row.down ? 0.9 : 0.6)
        border.width: (row.visualFocus || row.activeFocus && KeyboardUse.active) ? 2 : 0
        border.color: Colors.accent
    }

    contentItem: RowLayout {
        spacing: 12

        SymbolIcon {
            Layout.preferredWidth: 20
            symbol: row.symbolName
            points: 14
            color: Colors.accent
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            // In the narrow right column both lines wrap rather than lose their ends.
            PlainText {
                text: row.title
                font: Fonts.medium(13)
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            PlainText {
                text: row.subtitle
                font: Fonts.regular(11)
                color: Colors.secondary
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
        SymbolIcon {
            symbol: "chevron.right"
            points: 11
            color: Colors.alpha(Colors.secondary, 0.6)
        }
    }
}

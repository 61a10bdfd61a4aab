import QtQuick
import QtQuick.Layouts
import Ulvano.Style

// A legal text: an upper-case heading above paragraphs of prose.
ColumnLayout {
    id: root

    property string heading
    property string prose

    spacing: 10

    PlainText {
        Layout.fillWidth: true
        Layout.margins: 20
        Layout.bottomMargin: 0
        text: root.heading
        font: Fonts.bold(13)
    }
    PlainText {
        Layout.fillWidth: true
        Layout.margins: 20
        Layout.topMargin: 0
        text: root.prose
        font: Fonts.regular(12)
        color: Colors.secondary
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(font.pixelSize * 1.2) + 4
    }
}

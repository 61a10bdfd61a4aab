import QtQuick
import QtQuick.Layouts
import Ulvano.Style

// What a section of the source picker shows when its list is empty.
Rectangle {
    id: placeholder

    property string icon
    property string text

    Layout.fillWidth: true
    Layout.preferredHeight: 75
    implicitHeight: 75
    radius: 8
    color: Colors.alpha(Colors.foreground, 0.03)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, placeholder.width - 48)
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: placeholder.icon
            points: 16
            color: Colors.secondary
        }
        PlainText {
            objectName: "placeholderText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, placeholder.width - 48 - 24)
            text: placeholder.text
            font: Fonts.regular(12)
            color: Colors.secondary
            // Beside the import tile the strip is narrow: the hint takes a second line.
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
    }
}

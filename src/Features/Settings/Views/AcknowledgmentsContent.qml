pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Settings

// The libraries the application links, in the order of the acknowledgments file, each with its
// licence tag, what it does here, its copyright and its notice.
ColumnLayout {
    id: root

    property var thirdPartyLibraries: LegalNotices.acknowledgments

    spacing: 12

    PlainText {
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        text: "THIRD-PARTY SOFTWARE ACKNOWLEDGMENTS"
        font: Fonts.bold(13)
    }
    PlainText {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        text: "Yoxel Verdo acknowledges and thanks the contributors of the following open-source libraries:"
        font: Fonts.regular(12)
        color: Colors.secondary
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        implicitHeight: 1
        color: Colors.alpha(Colors.foreground, 0.12)
    }
    Repeater {
        model: root.thirdPartyLibraries

        ColumnLayout {
            id: entry
            required property var modelData

            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 2

            Accessible.role: Accessible.StaticText
            Accessible.name: entry.modelData.name + ", " + entry.modelData.license

            RowLayout {
                Layout.fillWidth: true
                PlainText {
                    objectName: "acknowledgmentName"
                    text: entry.modelData.name
                    font: Fonts.semibold(13)
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                }
                Rectangle {
                    implicitWidth: tag.implicitWidth + 12
                    implicitHeight: tag.implicitHeight + 4
                    radius: height / 2
                    color: Colors.alpha(Colors.accent, 0.12)
                    PlainText {
                        id: tag
                        anchors.centerIn: parent
                        text: entry.modelData.license
                        font: Fonts.monospaced(10, Font.Bold)
                        color: Colors.accent
                    }
                }
            }
            PlainText {
                Layout.fillWidth: true
                text: entry.modelData.description
                font: Fonts.regular(11)
                color: Colors.secondary
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
            PlainText {
                objectName: "acknowledgmentNotice"
                Layout.fillWidth: true
                text: entry.modelData.copyright + "\n\n" + entry.modelData.notice
                      + "\n\nSee also " + entry.modelData.copyrightFile + "."
                font: Fonts.regular(10)
                color: Colors.secondary
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
            }
        }
    }
    Item { implicitHeight: 8 }
}

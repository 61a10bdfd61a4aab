import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts

// The sidebar column: the title, the two pages and the engine's status line, over a
// translucent fill that lets the window's background show through.
Pane {
    id: sidebar

    // "Ulvano" (the streaming page) or "Settings"; the owner binds it and follows pageChosen.
    property string selectedItem: "Ulvano"
    // The version of this build, for the status line.
    property string engineVersion: ""
    signal pageChosen(string item)

    readonly property bool dark: Material.theme === Material.Dark
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)

    padding: 0
    background: Rectangle {
        color: sidebar.dark ? Qt.rgba(0.11, 0.11, 0.12, 0.55) : Qt.rgba(0.98, 0.98, 0.99, 0.6)
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: sidebar.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.08)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 20
            Layout.bottomMargin: 12
            spacing: 8

            IconImage {
                source: "icons/tv.and.mediabox.svg"
                sourceSize: Qt.size(20, 20)
                color: Qt.rgba(0, 0.85, 0.78, 1)
                Accessible.ignored: true
            }
            Label {
                text: "Yoxel Verdo"
                font.pixelSize: 15
                font.bold: true
                Accessible.role: Accessible.Heading
            }
        }

        ListView {
            id: pages
            Layout.fillWidth: true
            Layout.preferredHeight: contentHeight
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            interactive: false
            spacing: 2
            model: [
                { item: "Ulvano", icon: "icons/display.2.svg" },
                { item: "Settings", icon: "icons/gearshape.fill.svg" }
            ]
            Accessible.role: Accessible.List
            Accessible.name: "Pages"

            delegate: ItemDelegate {
                id: row
                required property var modelData
                readonly property bool chosen: sidebar.selectedItem === modelData.item

                width: ListView.view.width
                height: 34
                leftPadding: 10
                highlighted: chosen
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.item
                Accessible.selected: chosen

                background: Rectangle {
                    radius: 7
                    color: row.chosen ? Qt.rgba(0, 0.85, 0.78, sidebar.dark ? 0.22 : 0.18)
                         : row.hovered ? (sidebar.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05))
                         : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    IconImage {
                        source: row.modelData.icon
                        sourceSize: Qt.size(16, 16)
                        color: row.chosen ? Qt.rgba(0, 0.85, 0.78, 1) : row.Material.foreground
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.item
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                }
                onClicked: sidebar.pageChosen(modelData.item)
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.margins: 16
            Rectangle {
                width: 6
                height: 6
                radius: 3
                color: "#34c759"
            }
            Label {
                text: "Engine v" + sidebar.engineVersion + " (Ready)"
                textFormat: Text.PlainText
                font.pixelSize: 10
                color: sidebar.secondaryText
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Input

// The sidebar column: the title, the two pages and the engine's status line, over a
// translucent fill that lets the window's background show through.
Pane {
    id: sidebar

    // "Ulvano" (the streaming page) or "Settings"; the owner binds it and follows pageChosen.
    property string selectedItem: "Ulvano"
    // The version of this build, for the status line.
    property string engineVersion: ""
    signal pageChosen(string item)

    readonly property color teal: Qt.rgba(0, 0.85, 0.78, 1)

    padding: 0
    background: Rectangle {
        color: Colors.dark ? Qt.rgba(0.11, 0.11, 0.12, 0.55) : Qt.rgba(0.98, 0.98, 0.99, 0.6)
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Colors.alpha(Colors.foreground, 0.08)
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

            SymbolIcon {
                symbol: "tv.and.mediabox"
                points: 20
                color: sidebar.teal
            }
            Label {
                text: "Yoxel Verdo"
                font: Fonts.bold(15)
                color: Colors.primary
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
                { item: "Ulvano", symbol: "display.2" },
                { item: "Settings", symbol: "gearshape.fill" }
            ]
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Pages"

            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                readonly property bool chosen: sidebar.selectedItem === modelData.item

                width: ListView.view.width
                height: 34
                leftPadding: 10
                // One Tab stop for the pages, as a desktop's tab list is: Tab reaches the chosen
                // page, the arrow keys, Home and End choose the one beside it; Space, Return or
                // a screen reader's press choose it like a click.
                focusPolicy: Qt.StrongFocus
                // Set itself: this Qt keeps a control's Tab stop when its focus policy changes. The
                // focused row stays one until the focus leaves it (Qt refuses the change meanwhile).
                activeFocusOnTab: chosen || activeFocus
                Keys.onPressed: event => {
                    let target = -1
                    switch (event.key) {
                    case Qt.Key_Up: target = Math.max(0, index - 1); break
                    case Qt.Key_Down: target = Math.min(pages.count - 1, index + 1); break
                    case Qt.Key_Home: target = 0; break
                    case Qt.Key_End: target = pages.count - 1; break
                    default: return
                    }
                    event.accepted = true
                    const next = pages.itemAtIndex(target)
                    if (!next || target === index)
                        return
                    // The focus first: a screen reader speaks the page it moves to, not the one it
                    // leaves.
                    next.forceActiveFocus(Qt.TabFocusReason)
                    sidebar.pageChosen(next.modelData.item)
                }
                // The row itself is what a screen reader meets and follows, as a page tab (this Qt
                // would show its built-in role, list item: see Features/Input/SpokenRole.h).
                readonly property int accessibleRole: Accessible.PageTab
                Accessible.role: accessibleRole
                Accessible.name: modelData.item
                Accessible.selectable: true
                Accessible.selected: chosen
                Accessible.onPressAction: if (enabled) clicked()

                background: Rectangle {
                    radius: 7
                    color: row.chosen ? Colors.alpha(Colors.accent, Colors.dark ? 0.32 : 0.2)
                         : row.hovered ? Colors.alpha(Colors.foreground, 0.06)
                         : "transparent"
                    border.width: (row.visualFocus || row.activeFocus && KeyboardUse.active) ? 2 : 0
                    border.color: Colors.accent
                }
                contentItem: RowLayout {
                    spacing: 8
                    SymbolIcon {
                        symbol: row.modelData.symbol
                        points: 13
                        color: row.chosen ? Colors.accent : Colors.primary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.item
                        textFormat: Text.PlainText
                        font: Fonts.medium(13)
                        color: Colors.primary
                    }
                }
                onClicked: sidebar.pageChosen(modelData.item)
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.margins: 16
            Rectangle {
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: Colors.green
            }
            Label {
                text: "Engine v" + sidebar.engineVersion + " (Ready)"
                textFormat: Text.PlainText
                font: Fonts.regular(10)
                color: Colors.secondary
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ulvano.StreamControl.ViewModels

// A scrolling strip of display or window cards, or its placeholder when the list is empty.
Item {
    id: strip

    required property IdKeyedListModel model
    property string selectedId
    property string emptyIcon
    property string emptyText
    // What the strip lists, for screen readers.
    property string title

    signal select(string sourceId)

    Layout.fillWidth: true
    implicitHeight: model.count === 0 ? 75 : row.implicitHeight + 8 + 12

    EmptyPlaceholder {
        objectName: "placeholder"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: strip.model.count === 0
        icon: strip.emptyIcon
        text: strip.emptyText
    }

    StripScroller {
        objectName: "scroller"
        anchors.fill: parent
        visible: strip.model.count > 0
        title: strip.title
        contentWidth: row.implicitWidth + 4
        contentHeight: row.implicitHeight + 8

        Row {
            id: row
            x: 2
            y: 4
            spacing: 12
            Repeater {
                model: strip.model
                delegate: SourceDockCard {
                    objectName: "sourceCard_" + sourceId
                    isSelected: strip.selectedId === sourceId
                    onSelect: strip.select(sourceId)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Ulvano.Style

// The handle between the sidebar and the page: dragging it sets the sidebar's width within
// its limits; dragging it far past the narrow limit, a double click, Return or Space collapses
// the sidebar, and the same on the handle left at the window's edge shows it again. The owner
// keeps the width and the visibility and follows widthChosen and visibilityChosen.
Item {
    id: handle

    property real sidebarWidth: 220
    property real minimumWidth: 200
    property real maximumWidth: 260
    // "all" (both columns) or "detailOnly" (the sidebar collapsed).
    property string columnVisibility: "all"
    readonly property bool collapsed: columnVisibility !== "all"
    // How far past the narrow limit a drag goes before it collapses the sidebar.
    readonly property real collapseDistance: 80

    signal widthChosen(real width)
    signal visibilityChosen(string visibility)

    function toggle() {
        handle.visibilityChosen(handle.collapsed ? "all" : "detailOnly")
    }
    function clampedWidth(width: real): real {
        return Math.max(handle.minimumWidth, Math.min(handle.maximumWidth, width))
    }

    // Centred on the sidebar's edge, or at the window's edge while the sidebar is collapsed.
    x: (collapsed ? 0 : sidebarWidth) - (collapsed ? 0 : width / 2)
    width: 8
    activeFocusOnTab: true

    Accessible.role: Accessible.Splitter
    Accessible.name: handle.collapsed ? "Show Sidebar" : "Sidebar Width"
    Accessible.description: handle.collapsed ? "Double click, Return or Space shows the sidebar"
                                             : "Drag to resize; double click, Return or Space hides the sidebar"
    Accessible.onPressAction: handle.toggle()

    Keys.onReturnPressed: handle.toggle()
    Keys.onEnterPressed: handle.toggle()
    Keys.onSpacePressed: handle.toggle()
    Keys.onLeftPressed: if (!handle.collapsed) handle.widthChosen(handle.clampedWidth(handle.sidebarWidth - 10))
    Keys.onRightPressed: if (!handle.collapsed) handle.widthChosen(handle.clampedWidth(handle.sidebarWidth + 10))

    // The line shows where the handle is while it is hovered, dragged or has focus; a
    // collapsed sidebar leaves a grip at the window's edge.
    Rectangle {
        objectName: "dividerLine"
        x: handle.collapsed ? 0 : (parent.width - width) / 2
        width: handle.collapsed || dragArea.containsMouse || dragArea.pressed || handle.activeFocus ? 3 : 1
        height: parent.height
        color: handle.activeFocus || dragArea.pressed ? Colors.accent
             : dragArea.containsMouse ? Colors.alpha(Colors.foreground, 0.3)
             : handle.collapsed ? Colors.alpha(Colors.foreground, 0.12) : "transparent"
    }

    // The collapsed sidebar's grip: a tab on the window's edge with three ridges, drawn in the
    // secondary text colour so that it reads as a handle in either theme.
    Rectangle {
        objectName: "collapsedGrip"
        visible: handle.collapsed
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        width: handle.width
        height: 44
        radius: 3
        color: Colors.controlBackground
        border.width: 1
        border.color: Colors.alpha(Colors.foreground, 0.25)
        Column {
            anchors.centerIn: parent
            spacing: 3
            Repeater {
                model: 3
                Rectangle {
                    objectName: "gripRidge"
                    width: 4
                    height: 2
                    radius: 1
                    color: Colors.secondary
                }
            }
        }
    }

    MouseArea {
        id: dragArea
        objectName: "dividerDragArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor
        preventStealing: true

        property real pressX: 0
        property real startWidth: 0

        onPressed: mouse => {
            pressX = mapToItem(null, mouse.x, 0).x
            startWidth = handle.collapsed ? 0 : handle.sidebarWidth
        }
        onPositionChanged: mouse => {
            if (!pressed)
                return
            const proposed = startWidth + mapToItem(null, mouse.x, 0).x - pressX
            if (proposed < handle.minimumWidth - handle.collapseDistance) {
                if (!handle.collapsed)
                    handle.visibilityChosen("detailOnly")
                return
            }
            if (handle.collapsed)
                handle.visibilityChosen("all")
            handle.widthChosen(handle.clampedWidth(proposed))
        }
        onDoubleClicked: handle.toggle()
    }

    ToolTip.visible: dragArea.containsMouse && !dragArea.pressed
    ToolTip.delay: 800
    ToolTip.text: handle.collapsed ? "Show Sidebar" : "Drag to resize the sidebar; double-click to hide it"
}

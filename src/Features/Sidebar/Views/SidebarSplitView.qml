import QtQuick
import QtQuick.Layouts

// The main window's two columns: the sidebar, the page beside it, and the divider over their
// edge. The sidebar's width and whether it shows hold for the session, from both columns at
// 220 on every start; Ctrl+Alt+S shows or hides the sidebar from anywhere in the window.
Item {
    id: split

    // The page beside the sidebar; it fills its column.
    default property alias detail: detailColumn.data
    property alias selectedItem: sidebar.selectedItem
    property alias engineVersion: sidebar.engineVersion
    signal pageChosen(string item)

    // "all", or "detailOnly" with the sidebar collapsed.
    property string columnVisibility: "all"
    property real sidebarWidth: 220

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SidebarView {
            id: sidebar
            objectName: "sidebar"
            visible: split.columnVisibility === "all"
            Layout.fillHeight: true
            Layout.preferredWidth: split.sidebarWidth
            Layout.minimumWidth: divider.minimumWidth
            Layout.maximumWidth: divider.maximumWidth
            onPageChosen: item => split.pageChosen(item)
        }
        Item {
            id: detailColumn
            objectName: "detailColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // Over the edge between the columns rather than in the row, so the columns keep their widths.
    SidebarDivider {
        id: divider
        objectName: "sidebarDivider"
        height: parent.height
        z: 1
        sidebarWidth: sidebar.width
        columnVisibility: split.columnVisibility
        onWidthChosen: width => split.sidebarWidth = width
        onVisibilityChosen: visibility => split.columnVisibility = visibility
    }
    Shortcut {
        sequence: "Ctrl+Alt+S"
        onActivated: divider.toggle()
    }
}

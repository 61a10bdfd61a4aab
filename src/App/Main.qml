import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
// The application's own C++ types (AppearanceSink): the engine needs the import at run time.
import Ulvano
import Ulvano.Settings
import Ulvano.Sidebar
import Ulvano.StreamControl
import Ulvano.Verdo
import Ulvano.Style

ApplicationWindow {
    id: window

    // Given by the application before the window loads.
    required property AppearanceSink appearance
    required property QtAppCoordinator coordinator
    required property MainWindowCloseController closeController

    title: "Ulvano"
    width: 1240
    height: 780
    minimumWidth: 1120
    minimumHeight: 700
    visible: true

    Material.theme: appearance.materialTheme
    Material.accent: Colors.accent

    readonly property bool dark: Material.theme === Material.Dark
    // The palette, for what the application draws outside this window (the tray menu).
    readonly property QtObject colors: Colors

    // The split view's columns: "all", or "detailOnly" with the sidebar collapsed; and the
    // sidebar's width, set by dragging the divider. Both hold for the session, from all columns
    // at 220 on every start.
    property string columnVisibility: "all"
    property real sidebarWidth: 220

    // The palette follows the theme Material resolved (System becomes Light or Dark).
    Binding {
        target: Colors
        property: "dark"
        value: window.dark
    }

    background: WindowAtmosphericBackground {
        dark: window.dark
        baseColor: Colors.window
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SidebarView {
            id: sidebar
            visible: window.columnVisibility === "all"
            Layout.fillHeight: true
            Layout.preferredWidth: window.sidebarWidth
            Layout.minimumWidth: sidebarDivider.minimumWidth
            Layout.maximumWidth: sidebarDivider.maximumWidth
            selectedItem: window.coordinator.selectedSidebarItem
            engineVersion: window.coordinator.version
            onPageChosen: item => window.coordinator.selectedSidebarItem = item
        }

        // The detail column: the settings page or the streaming page.
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: window.coordinator.selectedSidebarItem === "Settings" ? 1 : 0

            VerdoView {
                previewViewModel: window.coordinator.previewViewModel
                streamControlViewModel: window.coordinator.streamControlViewModel
            }
            SettingsView {
                viewModel: window.coordinator.settingsViewModel
            }
        }
    }

    // Over the edge between the columns rather than in the row, so the columns keep their widths.
    SidebarDivider {
        id: sidebarDivider
        objectName: "sidebarDivider"
        height: parent.height
        z: 1
        sidebarWidth: sidebar.width
        columnVisibility: window.columnVisibility
        onWidthChosen: width => window.sidebarWidth = width
        onVisibilityChosen: visibility => window.columnVisibility = visibility
    }
    Shortcut {
        sequence: "Ctrl+Alt+S"
        onActivated: sidebarDivider.toggle()
    }

    // The screen-capture permission sheet opens while coordinator.showPermissionGuide holds
    // (set 350 ms after the window first shows, when capture is not allowed); closing the sheet
    // sets it back. Its dismiss (closing, or capture starting to work) starts a new source scan.
    ScreenRecordingPermissionSheet {
        id: permissionSheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        onPermissionCheckRequested: hasPermission = window.coordinator.isScreenCaptureAllowed()
        onDismiss: window.coordinator.streamControlViewModel.loadSources()
        onAboutToHide: window.coordinator.showPermissionGuide = false
    }
    Connections {
        target: window.coordinator
        function onShowPermissionGuideChanged() {
            if (window.coordinator.showPermissionGuide) permissionSheet.open()
            else permissionSheet.close()
        }
    }

    CloseDialog {
        id: closeDialog
        anchors.centerIn: parent
        onAnswered: (choice, remember) => window.closeController.answerCloseDialog(choice, remember)
    }

    Connections {
        target: window.closeController
        function onCloseDialogRequested() { closeDialog.ask() }
    }
}

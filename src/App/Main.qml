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
import Ulvano.Input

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

    // The first control of the window takes the focus when the window first becomes active (a
    // screen reader hears of a focus given before that only as the window's name), and again
    // when the permission sheet closes on a window where nothing holds it.
    function focusFirstControl() {
        const first = window.contentItem.nextItemInFocusChain(true)
        if (first)
            first.forceActiveFocus(KeyboardUse.active ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    property bool firstFocusPlaced: false
    onActiveChanged: {
        if (!active || firstFocusPlaced)
            return
        firstFocusPlaced = true
        if (!activeFocusItem || activeFocusItem === contentItem)
            focusFirstControl()
    }

    // While a sheet or dialog is open, it is all a screen reader can reach: the pages behind it
    // leave the accessibility bus (they stay drawn, dimmed).
    AccessibleVeil {
        anchors.fill: parent
        veiled: permissionSheet.visible || closeDialog.visible
                || window.coordinator.settingsViewModel.activeModal.length > 0
        Accessible.role: Accessible.Pane

        SidebarSplitView {
            anchors.fill: parent
            selectedItem: window.coordinator.selectedSidebarItem
            engineVersion: window.coordinator.version
            onPageChosen: item => window.coordinator.selectedSidebarItem = item

            // The detail column: the settings page or the streaming page.
            StackLayout {
                anchors.fill: parent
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
        onClosed: {
            const focused = window.activeFocusItem
            if (!focused || focused === window.contentItem)
                window.focusFirstControl()
        }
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

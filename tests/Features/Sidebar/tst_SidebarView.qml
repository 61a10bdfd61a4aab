import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Sidebar
import Ulvano.Style
import Ulvano.Testing

Item {
    id: scene
    width: 220
    height: 600
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    // The window's fill, which the sidebar's translucent fill lets show through.
    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    // The owner's side of the binding, as the main window keeps it.
    property string page: "Ulvano"

    SidebarView {
        id: sidebar
        anchors.fill: parent
        selectedItem: scene.page
        engineVersion: "0.1.0"
        onPageChosen: item => scene.page = item
    }

    function findByName(item, name) {
        if (item.Accessible && item.Accessible.name === name && item.Accessible.role !== undefined
                && item.hasOwnProperty("chosen"))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function findText(item, text) {
        if (item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "SidebarView"
        when: windowShown

        function test_choosingARowWritesThePage() {
            const streaming = scene.findByName(sidebar, "Ulvano")
            const settings = scene.findByName(sidebar, "Settings")
            verify(streaming && settings, "both rows are there, named for screen readers")
            verify(streaming.chosen)
            verify(!settings.chosen)

            mouseClick(settings)
            compare(scene.page, "Settings")
            verify(settings.chosen)
            verify(!streaming.chosen)

            mouseClick(streaming)
            compare(scene.page, "Ulvano")
            verify(streaming.chosen)
        }

        // Both rows are reached with Tab and chosen with Space or Return, and a screen reader can
        // press either: each is a selectable page tab.
        function test_keyboardAndScreenReaderChooseRows() {
            const streaming = scene.findByName(sidebar, "Ulvano")
            const settings = scene.findByName(sidebar, "Settings")
            for (const row of [streaming, settings]) {
                compare(row.Accessible.role, Accessible.PageTab)
                verify(row.Accessible.selectable)
                compare(row.activeFocusOnTab, true)
            }
            streaming.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(settings.activeFocus, "Tab did not move to Settings")
            verify(settings.background.border.width > 0, "no focus ring")
            keyClick(Qt.Key_Return)
            compare(scene.page, "Settings")
            verify(settings.Accessible.selected)
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Space)
            compare(scene.page, "Ulvano")
            settings.Accessible.pressAction()
            compare(scene.page, "Settings")
            streaming.Accessible.pressAction()
            compare(scene.page, "Ulvano")
        }

        function test_statusLineNamesTheBuildsVersion() {
            verify(scene.findText(sidebar, "Engine v0.1.0 (Ready)"))
            verify(scene.findText(sidebar, "Yoxel Verdo"))
        }

        function test_zz_screenshotsDarkAndLight() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                waitForRendering(sidebar)
                verify(TestSupport.saveScreenshot(sidebar, "sidebar-" + (dark ? "dark" : "light")).length > 0)
            }
            Colors.dark = true
        }
    }
}

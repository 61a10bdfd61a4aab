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

        // The pages are one Tab stop, the chosen page, as a desktop's tab list is: the arrow keys,
        // Home and End choose the page beside it and take the focus there; Space or Return choose
        // the focused row, and a screen reader can press either: each is a selectable page tab.
        function test_keyboardAndScreenReaderChooseRows() {
            const streaming = scene.findByName(sidebar, "Ulvano")
            const settings = scene.findByName(sidebar, "Settings")
            for (const row of [streaming, settings]) {
                compare(row.Accessible.role, Accessible.PageTab)
                verify(row.Accessible.selectable)
            }
            compare(scene.page, "Ulvano")
            compare(streaming.activeFocusOnTab, true)
            compare(settings.activeFocusOnTab, false, "the page not chosen is a second Tab stop")
            streaming.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            compare(scene.page, "Settings")
            verify(settings.activeFocus, "the focus did not follow Down to Settings")
            verify(settings.background.border.width > 0, "no focus ring")
            verify(settings.Accessible.selected)
            compare(settings.activeFocusOnTab, true)
            compare(streaming.activeFocusOnTab, false)
            keyClick(Qt.Key_Down)
            verify(settings.activeFocus, "Down past the last page moved the focus")
            keyClick(Qt.Key_Home)
            compare(scene.page, "Ulvano")
            verify(streaming.activeFocus)
            keyClick(Qt.Key_End)
            compare(scene.page, "Settings")
            keyClick(Qt.Key_Up)
            compare(scene.page, "Ulvano")
            // Space and Return choose the focused row, as a click does.
            settings.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(scene.page, "Settings")
            streaming.forceActiveFocus(Qt.TabFocusReason)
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

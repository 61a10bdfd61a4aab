import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtTest
import Ulvano.Sidebar
import Ulvano.Style
import Ulvano.Testing
import "../Support/Contrast.js" as Contrast

// The sidebar beside a page with the divider over their edge, in the split view the main
// window uses: the width and the column visibility hold there for the session.
Item {
    id: scene
    width: 800
    height: 500
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    // The split view's own parts, as the test finds them.
    property Item sidebar: null
    property Item divider: null

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    SidebarSplitView {
        id: split
        anchors.fill: parent

        Rectangle {
            id: detail
            anchors.fill: parent
            color: "transparent"
        }
    }

    TestCase {
        name: "SidebarDivider"
        when: windowShown

        function initTestCase() {
            scene.sidebar = findChild(split, "sidebar")
            scene.divider = findChild(split, "sidebarDivider")
            verify(scene.sidebar !== null && scene.divider !== null)
        }

        function settle() {
            scene.Window.window.update()
            waitForRendering(scene)
        }
        // Presses on the divider's middle and moves by dx in steps, as a hand does (in the
        // scene's coordinates: the divider moves under the pointer).
        function drag(dx) {
            settle()
            const y = scene.height / 2
            const startX = scene.divider.x + scene.divider.width / 2
            mousePress(scene, startX, y)
            const steps = 8
            for (let i = 1; i <= steps; ++i)
                mouseMove(scene, startX + dx * i / steps, y)
            mouseRelease(scene, startX + dx, y)
            settle()
        }

        function init() {
            split.columnVisibility = "all"
            split.sidebarWidth = 220
            // The layouts apply a width at their next polish.
            tryCompare(scene.sidebar, "width", 220)
        }

        function test_startsWithBothColumnsAt220() {
            compare(scene.sidebar.visible, true)
            compare(scene.sidebar.width, 220)
            compare(scene.divider.x + scene.divider.width / 2, 220)
            compare(scene.divider.Accessible.name, "Sidebar Width")
        }

        function test_draggingSetsTheWidthWithinItsLimits_data() {
            return [
                { tag: "wider", dx: 30, width: 250 },
                { tag: "past the widest", dx: 120, width: 260 },
                { tag: "narrower", dx: -15, width: 205 },
                { tag: "past the narrowest", dx: -50, width: 200 }
            ]
        }
        function test_draggingSetsTheWidthWithinItsLimits(data) {
            drag(data.dx)
            compare(split.sidebarWidth, data.width)
            tryCompare(scene.sidebar, "width", data.width)
            compare(detail.width, scene.width - data.width)
            compare(split.columnVisibility, "all")
        }

        function test_draggingFarPastTheNarrowLimitCollapsesAndTheWidthIsKept() {
            drag(30)
            compare(split.sidebarWidth, 250)
            tryCompare(scene.sidebar, "width", 250)
            drag(-200)
            compare(split.columnVisibility, "detailOnly")
            compare(scene.sidebar.visible, false)
            compare(detail.width, scene.width)
            compare(scene.divider.x, 0)
            compare(scene.divider.Accessible.name, "Show Sidebar")

            // Shown again, the sidebar comes back at the width the user gave it.
            mouseDoubleClickSequence(scene.divider, scene.divider.width / 2, scene.divider.height / 2)
            compare(split.columnVisibility, "all")
            tryCompare(scene.sidebar, "width", 250)
        }

        function test_keyboardTogglesAndResizes() {
            scene.divider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(split.sidebarWidth, 230)
            tryCompare(scene.sidebar, "width", 230)
            keyClick(Qt.Key_Return)
            compare(split.columnVisibility, "detailOnly")
            keyClick(Qt.Key_Space)
            compare(split.columnVisibility, "all")
            compare(split.sidebarWidth, 230)
        }

        // Ctrl+Alt+S hides the sidebar and shows it again at the width it had, wherever the
        // focus is in the window.
        function test_ctrlAltSTogglesTheSidebar() {
            drag(20)
            tryCompare(scene.sidebar, "width", 240)
            detail.forceActiveFocus()
            keySequence("Ctrl+Alt+S")
            compare(split.columnVisibility, "detailOnly")
            compare(scene.sidebar.visible, false)
            tryCompare(detail, "width", scene.width)
            keySequence("Ctrl+Alt+S")
            compare(split.columnVisibility, "all")
            tryCompare(scene.sidebar, "width", 240)
            tryCompare(detail, "width", scene.width - 240)
        }

        // A collapsed sidebar leaves a grip a hand can find: a tab of some height on the window's
        // edge whose ridges stand out from the window at 3:1 or more, in both themes.
        function test_collapsedSidebarLeavesAVisibleGrip() {
            split.columnVisibility = "detailOnly"
            settle()
            const grip = findChild(divider, "collapsedGrip")
            verify(grip !== null && grip.visible, "a collapsed sidebar shows a grip")
            verify(grip.width >= 6 && grip.height >= 40, grip.width + "x" + grip.height)
            const ridge = findChild(grip, "gripRidge")
            for (const dark of [true, false]) {
                Colors.dark = dark
                settle()
                const face = Contrast.over(grip.color, Colors.window)
                const mark = Contrast.over(ridge.color, face)
                const ratio = Contrast.contrast(mark, Colors.window)
                verify(ratio >= 3, (dark ? "dark" : "light") + ": the grip's ridges stand out " + ratio.toFixed(2) + ":1")
            }
            Colors.dark = true
            split.columnVisibility = "all"
        }

        function test_zz_screenshots() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                scene.divider.forceActiveFocus()
                settle()
                verify(TestSupport.saveScreenshot(scene, "sidebar-divider-" + (dark ? "dark" : "light")).length > 0)
                split.columnVisibility = "detailOnly"
                settle()
                verify(TestSupport.saveScreenshot(scene, "sidebar-collapsed-" + (dark ? "dark" : "light")).length > 0)
                split.columnVisibility = "all"
            }
            Colors.dark = true
        }
    }
}

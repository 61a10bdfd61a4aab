import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtTest
import Ulvano.Sidebar
import Ulvano.Style
import Ulvano.Testing

// The sidebar beside a page with the divider over their edge, kept as the main window keeps
// them: the width and the column visibility live in the owner for the session.
Item {
    id: scene
    width: 800
    height: 500
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    property string columnVisibility: "all"
    property real sidebarWidth: 220

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        SidebarView {
            id: sidebar
            visible: scene.columnVisibility === "all"
            Layout.fillHeight: true
            Layout.preferredWidth: scene.sidebarWidth
            Layout.minimumWidth: divider.minimumWidth
            Layout.maximumWidth: divider.maximumWidth
        }
        Rectangle {
            id: detail
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
        }
    }

    SidebarDivider {
        id: divider
        height: parent.height
        z: 1
        sidebarWidth: sidebar.width
        columnVisibility: scene.columnVisibility
        onWidthChosen: width => scene.sidebarWidth = width
        onVisibilityChosen: visibility => scene.columnVisibility = visibility
    }

    TestCase {
        name: "SidebarDivider"
        when: windowShown

        function settle() {
            scene.Window.window.update()
            waitForRendering(scene)
        }
        // Presses on the divider's middle and moves by dx in steps, as a hand does (in the
        // scene's coordinates: the divider moves under the pointer).
        function drag(dx) {
            settle()
            const y = scene.height / 2
            const startX = divider.x + divider.width / 2
            mousePress(scene, startX, y)
            const steps = 8
            for (let i = 1; i <= steps; ++i)
                mouseMove(scene, startX + dx * i / steps, y)
            mouseRelease(scene, startX + dx, y)
            settle()
        }

        function init() {
            scene.columnVisibility = "all"
            scene.sidebarWidth = 220
            // The layouts apply a width at their next polish.
            tryCompare(sidebar, "width", 220)
        }

        function test_startsWithBothColumnsAt220() {
            compare(sidebar.visible, true)
            compare(sidebar.width, 220)
            compare(divider.x + divider.width / 2, 220)
            compare(divider.Accessible.name, "Sidebar Width")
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
            compare(scene.sidebarWidth, data.width)
            tryCompare(sidebar, "width", data.width)
            compare(detail.width, scene.width - data.width)
            compare(scene.columnVisibility, "all")
        }

        function test_draggingFarPastTheNarrowLimitCollapsesAndTheWidthIsKept() {
            drag(30)
            compare(scene.sidebarWidth, 250)
            tryCompare(sidebar, "width", 250)
            drag(-200)
            compare(scene.columnVisibility, "detailOnly")
            compare(sidebar.visible, false)
            compare(detail.width, scene.width)
            compare(divider.x, 0)
            compare(divider.Accessible.name, "Show Sidebar")

            // Shown again, the sidebar comes back at the width the user gave it.
            mouseDoubleClickSequence(divider, divider.width / 2, divider.height / 2)
            compare(scene.columnVisibility, "all")
            tryCompare(sidebar, "width", 250)
        }

        function test_keyboardTogglesAndResizes() {
            divider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(scene.sidebarWidth, 230)
            tryCompare(sidebar, "width", 230)
            keyClick(Qt.Key_Return)
            compare(scene.columnVisibility, "detailOnly")
            keyClick(Qt.Key_Space)
            compare(scene.columnVisibility, "all")
            compare(scene.sidebarWidth, 230)
        }

        // A collapsed sidebar leaves a grip a hand can find: a tab of some height on the window's
        // edge whose ridges stand out from the window at 3:1 or more, in both themes.
        function test_collapsedSidebarLeavesAVisibleGrip() {
            const channel = c => c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
            const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
            const over = (top, bottom) => Qt.rgba(top.a * top.r + (1 - top.a) * bottom.r,
                                                  top.a * top.g + (1 - top.a) * bottom.g,
                                                  top.a * top.b + (1 - top.a) * bottom.b, 1)
            scene.columnVisibility = "detailOnly"
            settle()
            const grip = findChild(divider, "collapsedGrip")
            verify(grip !== null && grip.visible, "a collapsed sidebar shows a grip")
            verify(grip.width >= 6 && grip.height >= 40, grip.width + "x" + grip.height)
            const ridge = findChild(grip, "gripRidge")
            for (const dark of [true, false]) {
                Colors.dark = dark
                settle()
                const face = over(grip.color, Colors.window)
                const mark = over(ridge.color, face)
                const la = luminance(mark), lb = luminance(Colors.window)
                const ratio = (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
                verify(ratio >= 3, (dark ? "dark" : "light") + ": the grip's ridges stand out " + ratio.toFixed(2) + ":1")
            }
            Colors.dark = true
        }

        function test_zz_screenshots() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                divider.forceActiveFocus()
                settle()
                verify(TestSupport.saveScreenshot(scene, "sidebar-divider-" + (dark ? "dark" : "light")).length > 0)
                scene.columnVisibility = "detailOnly"
                settle()
                verify(TestSupport.saveScreenshot(scene, "sidebar-collapsed-" + (dark ? "dark" : "light")).length > 0)
                scene.columnVisibility = "all"
            }
            Colors.dark = true
        }
    }
}

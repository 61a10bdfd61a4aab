import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.StreamControl
import Ulvano.Testing
import "../../Support/Contrast.js" as Contrast

Item {
    id: scene
    width: 700
    height: 640
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    // What the presenter's check answers.
    property bool captureWorks: false
    property int checks: 0

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    ScreenRecordingPermissionSheet {
        id: sheet
        anchors.centerIn: parent
        // A popup takes its Material theme from the window, not from the item that declares it;
        // the application's window carries the theme, this test's plain window does not.
        Material.theme: scene.Material.theme
        onPermissionCheckRequested: {
            scene.checks += 1
            hasPermission = scene.captureWorks
        }
    }

    SignalSpy {
        id: dismissals
        target: sheet
        signalName: "dismiss"
    }

    TestCase {
        name: "ScreenRecordingPermissionSheet"
        when: windowShown

        function openSheet() {
            dismissals.clear()
            scene.checks = 0
            sheet.open()
            tryCompare(sheet, "opened", true)
            // The first check runs as the sheet opens.
            verify(scene.checks >= 1)
        }
        function closeSheet() {
            sheet.close()
            tryCompare(sheet, "visible", false)
        }
        function text(name) {
            return findChild(sheet.contentItem, name).text
        }
        function shoot(name) {
            for (const dark of [true, false]) {
                Colors.dark = dark
                wait(300)
                waitForRendering(sheet.contentItem)
                verify(TestSupport.saveScreenshot(scene, name + (dark ? "-dark" : "-light")).length > 0)
            }
            Colors.dark = true
        }

        // WCAG contrast of the text item's colour painted over the opaque `backdrop`.
        function textContrast(item, backdrop) {
            return Contrast.contrast(Contrast.over(item.color, backdrop), backdrop)
        }

        // The status line's small text meets 4.5:1 on the sheet in both themes.
        function verifyStatusCanBeRead() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                const ratio = textContrast(findChild(sheet.contentItem, "statusText"), sheet.background.color)
                verify(ratio >= 4.5, (dark ? "dark" : "light") + " status at " + ratio.toFixed(2) + ":1")
            }
            Colors.dark = true
        }

        function cleanup() {
            if (sheet.visible) closeSheet()
            scene.captureWorks = false
        }

        function test_waitingLook() {
            openSheet()
            compare(sheet.hasPermission, false)
            verify(sheet.height >= 540)
            compare(text("titleText"), "Screen Capture Needs an X11 Session")
            compare(text("statusText"), "Status: Waiting for an X11 session")
            verify(findChild(sheet.contentItem, "steps").visible)
            compare(findChild(sheet.contentItem, "closeButton").text, "Later")
            verify(!findChild(sheet.contentItem, "getStartedButton").visible)
            // No settings link and no relaunch: neither can turn this session into an X11 one.
            compare(findChild(sheet.contentItem, "openSettingsButton"), null)
            compare(findChild(sheet.contentItem, "relaunchButton"), null)
            // The periodic check goes on without telling the presenter anything.
            tryVerify(() => scene.checks >= 3, 10000)
            compare(dismissals.count, 0)
            verifyStatusCanBeRead()
            shoot("permission-sheet-waiting")
        }

        // Told once when capture starts to work, not on every later check.
        function test_grantedLookAndOneDismissOnTheChange() {
            openSheet()
            scene.captureWorks = true
            tryCompare(sheet, "hasPermission", true, 10000)
            compare(dismissals.count, 1)
            tryVerify(() => sheet.height < 540)
            compare(text("titleText"), "Permission Granted")
            compare(text("statusText"), "Status: Screen recording permitted")
            verify(!findChild(sheet.contentItem, "steps").visible)
            compare(findChild(sheet.contentItem, "closeButton").text, "Close")
            verify(findChild(sheet.contentItem, "getStartedButton").visible)
            const seen = scene.checks
            tryVerify(() => scene.checks >= seen + 3, 10000)
            compare(dismissals.count, 1)
            verifyStatusCanBeRead()
            shoot("permission-sheet-granted")
            mouseClick(findChild(sheet.contentItem, "getStartedButton"))
            tryCompare(sheet, "visible", false)
            compare(dismissals.count, 2)
        }

        // On the granted look Return is "Get Started" wherever no button holds the focus; Tab
        // reaches both buttons, a focused button answers Space and Return itself, and its
        // labels read as written, not in capitals.
        function test_keyboardOnTheGrantedLook() {
            scene.captureWorks = true
            openSheet()
            const close = findChild(sheet.contentItem, "closeButton")
            const getStarted = findChild(sheet.contentItem, "getStartedButton")
            for (const button of [close, getStarted])
                compare(button.font.capitalization, Font.MixedCase)
            const before = dismissals.count
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
            compare(dismissals.count, before + 1)

            openSheet()
            const reached = []
            for (let i = 0; i < 4; ++i) {
                keyClick(Qt.Key_Tab)
                reached.push(sheet.contentItem.Window.activeFocusItem)
            }
            verify(reached.indexOf(close) >= 0, "Tab never reached Close")
            verify(reached.indexOf(getStarted) >= 0, "Tab never reached Get Started")
            close.forceActiveFocus(Qt.TabFocusReason)
            verify(close.visualFocus)
            verify(findChild(close, "focusRing").visible, "no focus ring on Close")
            verify(!findChild(getStarted, "focusRing").visible)
            shoot("permission-sheet-close-focused")
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
        }

        // A screen reader's press on a button does what a click does.
        function test_accessiblePressOfLater() {
            openSheet()
            findChild(sheet.contentItem, "closeButton").accessiblePressAction()
            tryCompare(sheet, "visible", false)
            compare(dismissals.count, 1)
        }

        // Already working at opening: the first check shows the granted look at once.
        function test_grantedAtOpening() {
            scene.captureWorks = true
            openSheet()
            compare(sheet.hasPermission, true)
            compare(dismissals.count, 1)
        }

        function test_laterAndEscapeCloseAndTellOnce() {
            openSheet()
            mouseClick(findChild(sheet.contentItem, "closeButton"))
            tryCompare(sheet, "visible", false)
            compare(dismissals.count, 1)
            const seen = scene.checks
            wait(1500)
            // The check stops with the sheet.
            compare(scene.checks, seen)

            openSheet()
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            compare(dismissals.count, 1)
        }
    }
}

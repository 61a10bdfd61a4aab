import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.Settings
import Ulvano.Testing
import "../../Support/TextLayout.js" as TextLayout
import "../../Support/Contrast.js" as Contrast

Item {
    id: scene
    width: 1000
    height: 760
    Material.theme: Colors.dark ? Material.Dark : Material.Light
    Material.accent: Colors.accent

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    readonly property var vm: Fixture.viewModel

    SettingsView {
        id: page
        anchors.fill: parent
        viewModel: Fixture.viewModel
    }

    TestCase {
        name: "SettingsView"
        when: windowShown

        function settle() {
            scene.Window.window.update()
            waitForRendering(page)
        }
        function nextFrame() {
            scene.Window.window.update()
            wait(30)
        }
        function sheet() {
            return findChild(page, "legalSheet")
        }
        function openMenu(menu) {
            tryCompare(menu.menu, "visible", false)
            settle()
            mouseClick(menu)
            tryCompare(menu.menu, "opened", true)
        }
        function menuTexts(menu) {
            const texts = []
            for (let i = 0; i < menu.entries.length; ++i)
                texts.push(menu.entries[i].text)
            return texts
        }
        function shoot(item, name) {
            settle()
            verify(TestSupport.saveScreenshot(item, name + (Colors.dark ? "-dark" : "-light")).length > 0)
        }

        function textContrast(text, backdrop) {
            return Contrast.contrast(Contrast.over(text.color, backdrop), backdrop)
        }

        // The warning badge's small text meets 4.5:1 on its tint, and the footer is no fainter
        // than the page's other secondary text, in both themes.
        function test_smallTextsCanBeRead() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                const badge = findChild(page, "settingBadgeText")
                const card = Contrast.over(findChild(page, "generalCard").color, Colors.window)
                const badgeContrast = textContrast(badge, Contrast.over(badge.parent.color, card))
                verify(badgeContrast >= 4.5, (dark ? "dark" : "light") + " badge at " + badgeContrast.toFixed(2) + ":1")
                const footer = textContrast(findChild(page, "copyrightText"), Colors.window)
                const subtitle = textContrast(findChild(page, "pageSubtitle"), Colors.window)
                verify(footer >= subtitle - 0.01,
                       (dark ? "dark" : "light") + " footer at " + footer.toFixed(2) + ":1, subtitle at " + subtitle.toFixed(2) + ":1")
            }
            Colors.dark = true
        }

        // The acknowledgments' notices, the sheet's smallest text, meet 4.5:1 in both themes.
        function test_acknowledgmentNoticesCanBeRead() {
            scene.vm.activeModal = "Third-Party Software Acknowledgments"
            tryCompare(sheet(), "opened", true)
            const notice = findChild(sheet().contentItem, "acknowledgmentNotice")
            verify(notice !== null)
            for (const dark of [true, false]) {
                Colors.dark = dark
                const ratio = textContrast(notice, sheet().background.color)
                verify(ratio >= 4.5, (dark ? "dark" : "light") + " notice at " + ratio.toFixed(2) + ":1")
            }
            Colors.dark = true
            scene.vm.activeModal = ""
            tryCompare(sheet(), "visible", false)
        }

        // The page only shows the preferences; loading it stores nothing.
        function test_1_creatingThePageWritesNoPreference() {
            settle()
            verify(!Fixture.preferencesWritten())
        }

        function test_cardsAndTheirBadges() {
            compare(findChild(page, "generalCard").headerBadge, "")
            compare(findChild(page, "updateCard").headerBadge, "")
            compare(findChild(page, "aboutCard").headerBadge, "Powered by Qt Quick")
            compare(findChild(page, "versionText").text, "v0.1.0")
        }

        // No update service is built in: the card never claims a newer version, nor that this
        // one is the newest.
        function test_theUpdateCardMakesNoClaim() {
            const status = findChild(page, "updateStatusText").text
            verify(status.indexOf("New version available") < 0)
            verify(status.indexOf("up to date") < 0)
        }

        function test_acknowledgmentsNameWhatIsLinked() {
            const row = findChild(page, "acknowledgmentsRow")
            verify(row.subtitle.indexOf("Qt 6") === 0)
            verify(row.subtitle.indexOf("FFmpeg") > 0)
            verify(row.subtitle.indexOf("NVENC") < 0)
            verify(LegalNotices.acknowledgments.length >= 10)
        }

        function test_theThemeMenuListsTheRawTextsAndWritesOnChoice() {
            const menu = findChild(page, "themeMenu")
            compare(menuTexts(menu), ["Dark", "Light", "System"])
            const chosen = scene.vm.themeMode === "Light" ? "Dark" : "Light"
            openMenu(menu)
            let entry = null
            for (let i = 0; i < menu.menu.count; ++i)
                if (menu.menu.itemAt(i).text === chosen)
                    entry = menu.menu.itemAt(i)
            verify(entry !== null)
            tryCompare(menu.menu, "opened", true)
            mouseClick(entry)
            tryCompare(scene.vm, "themeMode", chosen)
            compare(Fixture.storedTheme(), chosen)
            verify(Fixture.preferencesWritten())
        }

        function test_theCloseActionMenuListsItsRawTexts() {
            compare(menuTexts(findChild(page, "closeActionMenu")), ["Ask Every Time", "Minimize to Tray", "Exit Program"])
        }

        function test_sheetsCloseOnDoneReturnAndEscape_data() {
            return [
                { tag: "licence, Return", row: "licenseTermsRow", title: "License Terms", key: Qt.Key_Return },
                { tag: "privacy, Escape", row: "privacyPolicyRow", title: "Privacy Policy", key: Qt.Key_Escape },
                { tag: "acknowledgments, Enter", row: "acknowledgmentsRow", title: "Third-Party Software Acknowledgments", key: Qt.Key_Enter },
                { tag: "licence, Done", row: "licenseTermsRow", title: "License Terms", key: -1 }
            ]
        }
        function test_sheetsCloseOnDoneReturnAndEscape(data) {
            compare(scene.vm.activeModal, "")
            settle()
            mouseClick(findChild(page, data.row))
            tryCompare(scene.vm, "activeModal", data.title)
            tryCompare(sheet(), "opened", true)
            compare(findChild(sheet().contentItem, "legalSheetContent").modal, data.title)
            compare(sheet().width, 600)
            compare(sheet().height, 460)
            if (data.key === -1)
                mouseClick(findChild(sheet().contentItem, "doneButton"))
            else
                keyClick(data.key)
            tryCompare(scene.vm, "activeModal", "")
            tryCompare(sheet(), "visible", false)
        }

        // Tab reaches every control of the page; Return opens a sheet from its row and flips the
        // switch, and a screen reader's press flips it too. "Done" reads as written.
        function test_keyboardAndScreenReaderOperateThePage() {
            settle()
            const wanted = ["themeMenu", "closeActionMenu", "compressionPreviewSwitch", "licenseTermsRow",
                            "privacyPolicyRow", "acknowledgmentsRow"].map(name => findChild(page, name))
            wanted[0].forceActiveFocus(Qt.TabFocusReason)
            const reached = []
            for (let i = 0; i < 12; ++i) {
                reached.push(page.Window.activeFocusItem)
                keyClick(Qt.Key_Tab)
            }
            for (const item of wanted)
                verify(reached.indexOf(item) >= 0, "Tab never reached " + item.objectName)

            const toggle = findChild(page, "compressionPreviewSwitch")
            const was = scene.vm.jpegCompressionPreviewEnabled
            toggle.forceActiveFocus(Qt.TabFocusReason)
            verify(findChild(toggle, "focusRing").visible, "no focus ring on the switch")
            keyClick(Qt.Key_Return)
            compare(scene.vm.jpegCompressionPreviewEnabled, !was)
            toggle.accessibleToggleAction()
            compare(scene.vm.jpegCompressionPreviewEnabled, was)

            findChild(page, "privacyPolicyRow").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(scene.vm, "activeModal", "Privacy Policy")
            tryCompare(sheet(), "opened", true)
            const done = findChild(sheet().contentItem, "doneButton")
            compare(done.font.capitalization, Font.MixedCase)
            // The sheet opens on its first control, ringed after the keyboard opened it.
            verify(done.activeFocus, "the sheet did not open on Done")
            verify(findChild(done, "focusRing").visible, "no focus ring on Done")
            done.accessiblePressAction()
            tryCompare(scene.vm, "activeModal", "")
            tryCompare(sheet(), "visible", false)
        }

        // A legal sheet opened from the keyboard scrolls its body with the keys, and its scroll bar
        // follows.
        function test_aSheetScrollsWithTheKeys_data() {
            return [
                { tag: "End", keys: [Qt.Key_End], where: "end" },
                { tag: "End, Home", keys: [Qt.Key_End, Qt.Key_Home], where: "start" },
                { tag: "PageDown", keys: [Qt.Key_PageDown], where: "between" },
                { tag: "Down", keys: [Qt.Key_Down], where: "between" }
            ]
        }
        function test_aSheetScrollsWithTheKeys(data) {
            settle()
            findChild(page, "acknowledgmentsRow").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(sheet(), "opened", true)
            const body = findChild(sheet().contentItem, "sheetBody")
            const bar = findChild(sheet().contentItem, "sheetScrollBar")
            tryVerify(() => body.contentHeight > body.height * 2, 5000, "nothing to scroll")
            for (const key of data.keys)
                keyClick(key)
            const end = body.contentHeight - body.height
            if (data.where === "end") {
                tryVerify(() => Math.abs(body.contentY - end) < 1, 2000, "at " + body.contentY + " of " + end)
                verify(Math.abs(bar.position + bar.size - 1) < 0.01, "scroll bar at " + bar.position)
            } else if (data.where === "start") {
                tryVerify(() => body.contentY < 1, 2000, "at " + body.contentY)
                verify(bar.position < 0.01, "scroll bar at " + bar.position)
            } else {
                tryVerify(() => body.contentY > 1 && body.contentY < end, 2000, "at " + body.contentY)
                verify(bar.position > 0, "scroll bar at " + bar.position)
            }
            keyClick(Qt.Key_Escape)
            tryCompare(sheet(), "visible", false)
        }

        // A control the keyboard acted on keeps its ring while it keeps the focus, until the
        // mouse is used; a menu opens on its chosen entry.
        function test_theRingStaysAfterAKeyboardAction_data() {
            return [
                { tag: "close action chosen from its menu", control: "closeActionMenu", menu: true },
                { tag: "switch flipped with Space", control: "compressionPreviewSwitch", menu: false }
            ]
        }
        function test_theRingStaysAfterAKeyboardAction(data) {
            settle()
            const control = findChild(page, data.control)
            const ring = () => data.menu ? control.background.border.width === 2 : findChild(control, "focusRing").visible
            mouseClick(control)
            if (data.menu) {
                tryCompare(control.menu, "opened", true)
                verify(control.menu.currentIndex >= 0, "the menu opened with nothing highlighted")
                compare(control.menu.itemAt(control.menu.currentIndex).text, control.currentText)
                mouseClick(scene, 2, scene.height - 2)
                tryCompare(control.menu, "visible", false)
            }
            control.forceActiveFocus(Qt.MouseFocusReason)
            verify(!ring(), "a ring after the mouse")
            if (data.menu) {
                keyClick(Qt.Key_Return)
                tryCompare(control.menu, "opened", true)
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Return)
                tryCompare(control.menu, "visible", false)
            } else {
                keyClick(Qt.Key_Space)
            }
            tryVerify(() => control.activeFocus, 2000, "the focus left")
            verify(ring(), "no ring after the keyboard acted")
            mouseMove(page, 2, 2)
            mousePress(page, 2, 2)
            mouseRelease(page, 2, 2)
            verify(!ring(), "the ring stayed after the mouse was used")
        }

        // The window behind an open sheet is dimmed, not washed out: a dark page stays dark.
        function test_theDimBehindASheetKeepsTheThemeDark() {
            Colors.dark = true
            scene.vm.activeModal = "Privacy Policy"
            tryCompare(sheet(), "opened", true)
            wait(300)  // the dim's fade
            settle()
            const corner = grabImage(page).pixel(4, 4)
            scene.vm.activeModal = ""
            tryCompare(sheet(), "visible", false)
            verify(corner.r < 0.25 && corner.g < 0.25 && corner.b < 0.25, "dimmed corner " + corner)
        }

        // A sheet chosen while the last one still fades out stays open.
        function test_aSheetChosenDuringTheFadeStaysOpen() {
            settle()
            mouseClick(findChild(page, "licenseTermsRow"))
            tryCompare(sheet(), "opened", true)
            keyClick(Qt.Key_Escape)
            compare(scene.vm.activeModal, "")
            scene.vm.activeModal = "Privacy Policy"
            tryCompare(sheet(), "opened", true)
            wait(500)
            compare(scene.vm.activeModal, "Privacy Policy")
            verify(sheet().visible)
            scene.vm.activeModal = ""
            tryCompare(sheet(), "visible", false)
        }

        // The page as the window's detail column holds it, beside the sidebar at its default
        // and its widest, at the smallest and the default window size, and the sheets.
        function test_textsReadWhole() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                for (const size of [{ width: 1120, height: 700 }, { width: 1240, height: 780 }]) {
                    for (const sidebar of [220, 260]) {
                        scene.width = size.width - sidebar
                        scene.height = size.height
                        settle()
                        const label = size.width + "x" + size.height + " beside " + sidebar
                                + (dark ? " dark" : " light")
                        const found = TextLayout.settledProblems(page, nextFrame)
                        verify(found.length === 0, label + ": " + found.join("; "))
                    }
                }
                for (const modal of ["License Terms", "Privacy Policy", "Third-Party Software Acknowledgments"]) {
                    scene.vm.activeModal = modal
                    tryCompare(sheet(), "opened", true)
                    settle()
                    const found = TextLayout.settledProblems(findChild(page, "legalSheetContent"), nextFrame)
                    verify(found.length === 0, modal + ": " + found.join("; "))
                    compare(findChild(page, "sheetScrollBar").Accessible.name, modal + " scroll bar")
                    scene.vm.activeModal = ""
                    tryCompare(sheet(), "visible", false)
                }
            }
            scene.width = 1000
            scene.height = 760
            Colors.dark = true
        }

        // Shown whenever the page is taller than the window, not only while it scrolls.
        function test_pageScrollBarIsShownAndNamed() {
            const bar = page.ScrollBar.vertical
            compare(bar.Accessible.name, "Settings scroll bar")
            scene.height = 500
            tryCompare(bar, "policy", ScrollBar.AlwaysOn)
            verify(bar.visible)
            scene.height = 3000
            tryCompare(bar, "policy", ScrollBar.AlwaysOff)
            scene.height = 760
        }

        function test_screenshots() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                shoot(page, "settings-page")
                for (const modal of ["License Terms", "Privacy Policy", "Third-Party Software Acknowledgments"]) {
                    scene.vm.activeModal = modal
                    tryCompare(sheet(), "opened", true)
                    shoot(scene, "settings-sheet-" + modal.split(" ")[0].toLowerCase())
                    scene.vm.activeModal = ""
                    tryCompare(sheet(), "visible", false)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtTest
import Ulvano.Style
import Ulvano.Testing

Item {
    id: scene
    width: 720
    height: 560

    // Every symbol name the screens' designs use, also those that only reach a view as data
    // (device platforms, source kinds, encoders, themes, sidebar items).
    readonly property var partSymbols: [
        "antenna.radiowaves.left.and.right", "apple.logo", "arrow.clockwise", "arrow.down.circle.fill",
        "arrow.down.doc.fill", "arrow.right", "arrow.triangle.2.circlepath", "arrow.up.forward.app",
        "aspectratio", "cable.connector", "cable.connector.slash", "checkmark.circle.fill",
        "checkmark.seal.fill", "chevron.right", "circle.righthalf.filled", "cpu", "cpu.fill", "display",
        "display.2", "display.slash", "display.trianglebadge.exclamationmark", "doc.text",
        "exclamationmark.circle.fill", "film.fill", "film.stack", "film.stack.fill", "gauge.with.needle",
        "gauge.with.needle.fill", "gearshape", "gearshape.fill", "gobackward.5", "goforward.5",
        "hand.raised", "hand.tap.fill", "heart.text.square", "info.circle", "info.circle.fill",
        "ipad.and.iphone", "laptopcomputer", "lock.shield.fill", "macwindow", "macwindow.badge.plus",
        "memorychip", "moon.fill", "network", "pause.fill", "phone.and.waveform", "photo.fill",
        "photo.on.rectangle.angled", "photo.stack.fill", "play.fill", "play.rectangle.fill",
        "rectangle.stack.badge.play", "slider.horizontal.3", "sparkles", "stop.fill", "sun.max.fill",
        "tray.and.arrow.down.fill", "tv.and.mediabox", "xmark", "xmark.circle.fill"
    ]

    Rectangle {
        id: gallery
        width: 720
        height: 420
        color: Colors.window

        Flow {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 6
            Repeater {
                id: galleryIcons
                model: scene.partSymbols
                delegate: Column {
                    id: cell
                    required property string modelData
                    property alias icon: symbolIcon
                    width: 82
                    spacing: 2
                    SymbolIcon {
                        id: symbolIcon
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: cell.modelData
                        points: 20
                        color: Colors.accent
                    }
                    PlainText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: cell.modelData
                        font: Fonts.system(7.5, Font.Normal)
                        color: Colors.secondary
                    }
                }
            }
        }
    }

    MenuPicker {
        id: picker
        y: 430
        width: 260
        accessibleLabel: "Resolution"
        entries: [
            { key: "2732 × 2048", text: "iPad · 2732 × 2048 (4:3)", symbol: "ipad.and.iphone" },
            { divider: true },
            { key: "1920 × 1080", text: "1920 × 1080", symbol: "display" },
            { key: "1280 × 720", text: "1280 × 720", symbol: "display" }
        ]
        currentKey: "1920 × 1080"
        fallbackText: "Gone option"
    }

    // Names from outside that read as markup, too long for their room.
    NameText {
        id: markupName
        x: 300
        y: 480
        width: 60
        text: "<b>Report</b> draft.mp4"
    }
    MenuPicker {
        id: markupPicker
        x: 300
        y: 510
        width: 90
        entries: [{ key: "w", text: "<i>Untitled</i> — Editor window", symbol: "macwindow" }]
        currentKey: "w"
    }

    SignalSpy {
        id: activatedSpy
        target: picker
        signalName: "activated"
    }

    TextMetrics {
        id: plainMeasure
    }

    TestCase {
        name: "Style"
        when: windowShown

        function test_everySymbolHasAFileThatLoads() {
            for (const name of scene.partSymbols)
                verify(Icons.has(name), "no icon for " + name)
            for (let i = 0; i < galleryIcons.count; ++i) {
                const icon = (galleryIcons.itemAt(i) as Column).children[0] as Image
                tryCompare(icon, "status", Image.Ready, 5000, scene.partSymbols[i])
            }
        }

        // The readout button tells its two states apart by its symbol alone.
        function test_outlinedAndFilledSymbolsDiffer() {
            verify(Icons.source("gauge.with.needle") !== Icons.source("gauge.with.needle.fill"))
        }

        function test_unknownSymbolShowsTheMissingPicture() {
            verify(!Icons.has("no.such.symbol"))
            verify(Icons.source("no.such.symbol").toString().endsWith("icons/image-missing-symbolic.svg"))
        }

        function test_pointsArePixelsRounded_data() {
            return [
                { tag: "9.5", points: 9.5, pixels: 10 },
                { tag: "10.5", points: 10.5, pixels: 11 },
                { tag: "12", points: 12, pixels: 12 },
                { tag: "8.5", points: 8.5, pixels: 9 }
            ]
        }

        function test_pointsArePixelsRounded(data) {
            compare(Fonts.system(data.points, Font.Normal).pixelSize, data.pixels)
        }

        function test_textStyles() {
            compare(Fonts.headline.pixelSize, 13)
            compare(Fonts.headline.bold, true)
            compare(Fonts.caption.pixelSize, 10)
            compare(Fonts.subheadline.pixelSize, 11)
        }

        function test_formatRoundsLikePrintf_data() {
            return [
                { tag: "80 quality", value: 80, decimals: 0, text: "80" },
                { tag: "72.6 quality", value: 72.6, decimals: 0, text: "73" },
                // An exact half rounds to even in printf; toFixed would give 73.
                { tag: "72.5 quality", value: 72.5, decimals: 0, text: "72" },
                { tag: "15 Mbps", value: 15, decimals: 1, text: "15.0" },
                { tag: "0.125", value: 0.125, decimals: 2, text: "0.12" },
                { tag: "not a number", value: NaN, decimals: 1, text: "-" }
            ]
        }

        function test_formatRoundsLikePrintf(data) {
            compare(Format.fixed(data.value, data.decimals), data.text)
        }

        function test_menuHoldsEntriesAndDivider() {
            compare(picker.currentText, "1920 × 1080")
            compare(picker.Accessible.name, "Resolution")
            mouseClick(picker)
            tryCompare(picker.menu, "opened", true)
            compare(picker.menu.count, 4)
            // A separator, not a menu item.
            const divider = picker.menu.itemAt(1)
            compare(divider.enabled, false)
            compare(divider.Accessible.role, Accessible.Separator)
            const entry = picker.menu.itemAt(3) as MenuItem
            compare(entry.text, "1280 × 720")
            compare(entry.Accessible.role, Accessible.MenuItem)
            activatedSpy.clear()
            mouseClick(entry)
            compare(activatedSpy.count, 1)
            compare(activatedSpy.signalArguments[0][0], "1280 × 720")
            tryCompare(picker.menu, "visible", false)
        }

        // Home and End move to the first and last entry (past the divider), the arrows from
        // there, and the entry they reach holds the focus, as a screen reader follows it.
        function test_homeAndEndMoveToTheFirstAndLastEntry() {
            tryCompare(picker.menu, "visible", false)
            picker.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryCompare(picker.menu, "opened", true)
            compare(picker.menu.currentIndex, 2)
            for (const move of [{ key: Qt.Key_End, index: 3 }, { key: Qt.Key_Home, index: 0 },
                                { key: Qt.Key_Down, index: 2 }, { key: Qt.Key_End, index: 3 }]) {
                keyClick(move.key)
                compare(picker.menu.currentIndex, move.index)
                verify(picker.menu.itemAt(move.index).activeFocus, "the entry reached does not hold the focus")
            }
            keyClick(Qt.Key_Escape)
            tryCompare(picker.menu, "visible", false)
        }

        function test_menuKeepsTheNameOfAChoiceNoLongerListed() {
            picker.currentKey = "640 × 480"
            compare(picker.currentText, "Gone option")
            picker.currentKey = "1920 × 1080"
        }

        function test_cutNameShowsWholeAndUnformattedInItsToolTip_data() {
            return [
                { tag: "name", item: markupName, tip: "nameToolTip", text: "<b>Report</b> draft.mp4" },
                { tag: "menu", item: markupPicker, tip: "menuToolTip", text: "<i>Untitled</i> — Editor window" }
            ]
        }
        function test_cutNameShowsWholeAndUnformattedInItsToolTip(data) {
            const tip = findChild(data.item, data.tip) as ToolTip
            mouseMove(data.item, 5, 5)
            tryCompare(tip, "visible", true, 5000)
            const label = tip.contentItem as Text
            compare(label.text, data.text)
            // Laid out as the literal characters, tags included: read as markup it would be narrower.
            plainMeasure.font = label.font
            plainMeasure.text = data.text
            verify(Math.abs(label.implicitWidth - plainMeasure.advanceWidth) < 2,
                   label.implicitWidth + " wide, the literal text " + plainMeasure.advanceWidth)
            mouseMove(scene, 1, 1)
            tryCompare(tip, "visible", false, 5000)
        }

        function test_screenshotsDarkAndLight() {
            for (const dark of [true, false]) {
                Colors.dark = dark
                scene.Material.theme = dark ? Material.Dark : Material.Light
                waitForRendering(gallery)
                verify(TestSupport.saveScreenshot(gallery, "icons-" + (dark ? "dark" : "light")).length > 0)
            }
            Colors.dark = true
        }
    }
}

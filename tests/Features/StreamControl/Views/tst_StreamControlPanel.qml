import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.StreamControl
import Ulvano.Testing

Item {
    id: scene
    width: 440
    height: 1400
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    readonly property var vm: Fixture.viewModel
    readonly property var twoDevices: [
        { id: "adb_pixel", name: "Pixel 7", modelName: "Pixel 7 Pro", platform: "android", touch: true,
          width: 1080, height: 2400 },
        { id: "usbmux_ipad", name: "Studio iPad <b>Air</b>", modelName: "", platform: "iOS", touch: false }
    ]

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    StreamControlPanel {
        id: panel
        anchors.fill: parent
        viewModel: Fixture.viewModel
    }

    SignalSpy {
        id: turnsBack
        signalName: "started"
    }

    TestCase {
        id: test
        name: "StreamControlPanel"
        when: windowShown

        function row(deviceId) {
            return findChild(panel, "deviceRow_" + deviceId)
        }
        function subtitleOf(deviceId) {
            return findChild(row(deviceId), "subtitleText").text
        }
        function listTwoDevices() {
            Fixture.listDevices(scene.twoDevices)
            tryVerify(() => row("adb_pixel") !== null && row("usbmux_ipad") !== null, 10000)
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
        }
        // Clicks where the item is drawn once the layouts have settled.
        function click(item) {
            settle()
            mouseClick(item)
        }
        // Asks for a frame and waits for it: the layouts are polished before a frame is drawn.
        function settle() {
            scene.Window.window.update()
            waitForRendering(panel)
        }
        function openMenu(menu) {
            // A menu that is still fading out takes the click as a click outside.
            tryCompare(menu.menu, "visible", false)
            click(menu)
            tryCompare(menu.menu, "opened", true)
        }
        function closeMenu(menu) {
            menu.menu.close()
            tryCompare(menu.menu, "visible", false)
        }
        // Saves <name>-dark and <name>-light; the scene's Material theme follows Colors.dark.
        function shootBothThemes(item, name) {
            for (const dark of [true, false]) {
                Colors.dark = dark
                settle()
                verify(TestSupport.saveScreenshot(item, name + (dark ? "-dark" : "-light")).length > 0)
            }
            Colors.dark = true
            settle()
        }

        // Before the hub's first refresh ends the list is empty: the hint, no rows.
        function initTestCase() {
            compare(scene.vm.devices.count, 0)
            compare(findChild(panel, "deviceCard").title, "Device Transmission (0)")
            const placeholder = findChild(panel, "emptyDevicePlaceholder")
            compare(placeholder.visible, true)
            compare(placeholder.Accessible.name, "未检测到连接设备")
            shootBothThemes(findChild(panel, "deviceCard"), "device-card-empty")
        }

        function init() {
            Fixture.releaseConnections()
            scene.vm.dismissError()
            listTwoDevices()
            // Every stream an earlier test left stops, a single device's too (a full stop ends
            // those as well): each test starts from two ready rows.
            scene.vm.stopTransmission()
            tryCompare(scene.vm, "isSending", false, 10000)
            tryCompare(findChild(row("adb_pixel"), "subtitleText"), "text", "Pixel 7 Pro · 就绪", 10000)
        }

        function test_readyRowsAndBadges() {
            compare(findChild(panel, "deviceCard").title, "Device Transmission (2)")
            compare(subtitleOf("adb_pixel"), "Pixel 7 Pro · 就绪")
            compare(subtitleOf("usbmux_ipad"), "设备就绪")
            compare(findChild(row("adb_pixel"), "touchBadge").visible, true)
            compare(findChild(row("usbmux_ipad"), "touchBadge").visible, false)
            compare(findChild(row("adb_pixel"), "actionText").text, "推流")
            compare(findChild(row("adb_pixel"), "streamingRing").visible, false)
            compare(findChild(panel, "emptyDevicePlaceholder").visible, false)
            // A device name from outside is shown as it is, never as markup.
            const button = findChild(row("usbmux_ipad"), "deviceButton")
            compare(button.Accessible.name, "Studio iPad <b>Air</b>")
            compare(button.Accessible.role, Accessible.Button)
        }

        // ready -> connecting (spinner, button disabled) -> streaming (ring, red stop capsule);
        // the row and its spinner stay the same objects across a refresh meanwhile.
        function test_connectingThenStreaming() {
            Fixture.holdConnections(true)
            const pixel = row("adb_pixel")
            click(findChild(pixel, "deviceButton"))
            tryCompare(findChild(pixel, "subtitleText"), "text", "正在建立连接...", 10000)
            const spinner = findChild(pixel, "connectingSpinner")
            compare(spinner.visible, true)
            compare(spinner.running, true)
            compare(findChild(pixel, "deviceButton").enabled, false)
            compare(findChild(pixel, "actionCapsule").visible, false)
            // A screen reader hears what the row is doing, not an offer it cannot take.
            compare(findChild(pixel, "deviceButton").Accessible.description, "正在建立连接...")

            Fixture.refreshDevices()
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
            verify(row("adb_pixel") === pixel, "the row was rebuilt by a refresh")
            verify(findChild(pixel, "connectingSpinner") === spinner)
            compare(spinner.running, true)

            Fixture.releaseConnections()
            const streaming = "推流中 · " + scene.vm.selectedResolutionWidth + " × "
                    + scene.vm.selectedResolutionHeight + " · " + scene.vm.selectedFPS + " FPS"
            tryCompare(findChild(pixel, "subtitleText"), "text", streaming, 10000)
            compare(findChild(pixel, "streamingRing").visible, true)
            compare(findChild(pixel, "actionText").text, "停止")
            compare(findChild(pixel, "deviceButton").enabled, true)
            compare(findChild(pixel, "deviceButton").ToolTip.text, "点击停止向该设备推流")
            compare(findChild(pixel, "deviceButton").Accessible.description, streaming + ". 点击停止向该设备推流")
            compare(subtitleOf("usbmux_ipad"), "设备就绪")
            compare(findChild(row("usbmux_ipad"), "deviceButton").Accessible.description, "设备就绪. 点击开始向该设备推流")
        }

        // Started from the keyboard, a connecting row keeps the focus: its connecting status,
        // which says what the row is doing, holds it in the disabled button's place (ringed),
        // and the button takes it back once the row streams. Nothing else (the panel) holds it
        // in between, where a screen reader would meet a nameless element.
        function test_theFocusStaysWithTheRowWhileItConnects() {
            Fixture.holdConnections(true)
            const pixel = row("adb_pixel")
            const button = findChild(pixel, "deviceButton")
            const status = findChild(pixel, "connectingStatus")
            const holders = []
            const note = () => holders.push(scene.Window.activeFocusItem)
            scene.Window.window.activeFocusItemChanged.connect(note)
            try {
                button.forceActiveFocus(Qt.TabFocusReason)
                holders.length = 0
                keyClick(Qt.Key_Return)
                tryCompare(findChild(pixel, "connectingSpinner"), "visible", true, 10000)
                compare(button.enabled, false)
                verify(status.activeFocus, "the focus is on " + scene.Window.activeFocusItem)
                compare(button.background.border.width, 2)
                Fixture.releaseConnections()
                tryCompare(button, "enabled", true, 10000)
                tryCompare(status, "visible", false)
                verify(button.activeFocus, "the focus is on " + scene.Window.activeFocusItem)
                const between = holders.filter(item => item !== status && item !== button)
                verify(between.length === 0, "held on the way: " + between.join(", "))
                // What a screen reader meets: a named animation.
                compare(status.Accessible.role, Accessible.Animation)
                compare(status.Accessible.name, "正在建立连接...")
            } finally {
                scene.Window.window.activeFocusItemChanged.disconnect(note)
                Fixture.releaseConnections()
                Fixture.holdConnections(false)
            }
        }

        function test_checkingConnectionsPutsEveryRowConnecting() {
            Fixture.holdConnections(true)
            scene.vm.startTransmission()
            tryVerify(() => subtitleOf("adb_pixel") === "正在建立连接..."
                      && subtitleOf("usbmux_ipad") === "正在建立连接...", 10000)
            compare(findChild(row("usbmux_ipad"), "deviceButton").enabled, false)
            Fixture.releaseConnections()
            tryCompare(scene.vm, "isSending", true, 10000)
        }

        function test_routeMenuEntriesAndDividers() {
            Fixture.setSources(["Main Screen"], ["Editor — notes.txt"])
            tryVerify(() => scene.vm.windows.count === 1 && scene.vm.displays.count === 1, 10000)
            const menu = row("adb_pixel").routeMenu
            compare(menu.currentText, "Follow Active Selection")
            openMenu(menu)
            compare(menu.menu.count, 5)
            compare(menu.menu.itemAt(0).text, "Follow Active Selection")
            compare(menu.menu.itemAt(1).Accessible.role, Accessible.Separator)
            compare(menu.menu.itemAt(2).text, "Main Screen")
            compare(menu.menu.itemAt(3).Accessible.role, Accessible.Separator)
            compare(menu.menu.itemAt(4).text, "Editor — notes.txt")
            tryCompare(menu.menu, "opacity", 1)
            shootBothThemes(scene, "route-menu-open")
            click(menu.menu.itemAt(4))
            tryCompare(menu, "currentText", "Editor — notes.txt", 10000)
            compare(Fixture.assignedSourceOf("adb_pixel"), scene.vm.windows.idAt(0))

            // "Follow Active Selection" hands the hub no source, not its tag.
            openMenu(menu)
            click(menu.menu.itemAt(0))
            tryCompare(menu, "currentText", "Follow Active Selection", 10000)
            compare(Fixture.assignedSourceOf("adb_pixel"), "<none>")

            // Only windows listed: the fixed entry, one divider, the windows.
            Fixture.setSources([], ["Terminal"])
            tryVerify(() => scene.vm.displays.count === 0 && scene.vm.windows.count === 1, 10000)
            openMenu(menu)
            compare(menu.menu.count, 3)
            compare(menu.menu.itemAt(1).Accessible.role, Accessible.Separator)
            compare(menu.menu.itemAt(2).text, "Terminal")
            closeMenu(menu)
            Fixture.setSources(["Main Screen"], [])
            tryVerify(() => scene.vm.displays.count === 1 && scene.vm.windows.count === 0, 10000)
        }

        function test_openRouteMenuSurvivesRefresh() {
            const pixel = row("adb_pixel")
            const menu = pixel.routeMenu
            openMenu(menu)
            Fixture.refreshDevices()
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
            Fixture.refreshDevices()
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
            verify(row("adb_pixel") === pixel, "the row was rebuilt by a refresh")
            compare(menu.menu.opened, true)
            closeMenu(menu)
        }

        function test_errorBannerShowsAndClears() {
            const banner = findChild(panel, "errorBanner")
            compare(banner.visible, false)
            Fixture.setErrorMessage("")
            compare(banner.visible, false)
            const message = "设备未能响应连接，请确认设备端已开启客户端并授权。 <i>not markup</i> "
                    + "A long message wraps onto as many lines as it needs and is never cut short."
            Fixture.setErrorMessage(message)
            tryCompare(banner, "visible", true)
            const text = findChild(banner, "errorText")
            compare(text.text, message)
            compare(text.textFormat, Text.PlainText)
            tryVerify(() => text.lineCount > 1, 5000, "the message did not wrap")
            verify(text.width <= banner.width)
            const dismiss = findChild(banner, "dismissErrorButton")
            compare(dismiss.Accessible.name, "Dismiss")
            click(dismiss)
            tryCompare(banner, "visible", false)
            compare(scene.vm.hasErrorMessage, false)
        }

        // Return on the banner's Dismiss hands the focus, ringed, to the row of the device the
        // error was about, else to the card's first control: never to the button that is no
        // longer drawn, whose tool tip goes with it. So does a message that clears by itself.
        function test_dismissHandsTheFocusOn() {
            mouseMove(scene, scene.width - 2, scene.height - 2)
            const banner = findChild(panel, "errorBanner")
            const dismiss = findChild(banner, "dismissErrorButton")
            const rescan = findChild(panel, "rescanButton")
            const tip = dismiss.ToolTip.toolTip
            const ipad = findChild(row("usbmux_ipad"), "deviceButton")
            Fixture.failNextConnection("refused")
            ipad.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(banner, "visible", true, 10000)
            compare(scene.vm.errorDeviceId, "usbmux_ipad")
            tryCompare(ipad, "enabled", true, 10000)
            const cases = [
                { label: "about the iPad", dismissed: () => keyClick(Qt.Key_Return), takes: ipad },
                { label: "about no device", message: "Something went wrong.", dismissed: () => keyClick(Qt.Key_Return),
                  takes: rescan },
                { label: "cleared by itself", message: "Something went wrong.",
                  dismissed: () => Fixture.setErrorMessage(""), takes: rescan }
            ]
            for (const c of cases) {
                if (c.message) {
                    Fixture.setErrorMessage(c.message)
                    tryCompare(banner, "visible", true)
                }
                dismiss.forceActiveFocus(Qt.TabFocusReason)
                tryCompare(tip, "visible", true)
                c.dismissed()
                tryCompare(banner, "visible", false)
                verify(c.takes.activeFocus, c.label + ": the focus is on " + scene.Window.activeFocusItem)
                compare(c.takes.background.border.width, 2, c.label + ": no ring")
                tryVerify(() => !tip.visible || tip.text !== "Dismiss", 5000, c.label + ": the tip stayed")
            }
        }

        // A stored bit rate below the slider's range stays stored; only the user's move writes.
        function test_sliderWritesOnlyWhenMoved() {
            scene.vm.selectedVideoCodec = "High"
            scene.vm.targetBitrateMbps = 1
            compare(Fixture.storedBitrate(), 1)
            const slider = findChild(panel, "bitrateSlider")
            compare(slider.value, 2)
            wait(50)
            compare(Fixture.storedBitrate(), 1)
            compare(findChild(panel, "bitrateText").text, "1.0 Mbps")

            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(Fixture.storedBitrate(), 2.5)
            compare(findChild(panel, "bitrateText").text, "2.5 Mbps")
            scene.vm.targetBitrateMbps = 15
            compare(findChild(panel, "bitrateText").text, "15.0 Mbps")
        }

        // Each slider takes a value from the keys (in steps a user can use) and from a screen
        // reader's value set, once; it reports its range, and its thumb follows the model after.
        function test_slidersTakeAValueFromAnySource_data() {
            return [
                { tag: "bit rate", codec: "High", slider: "bitrateSlider", text: "bitrateText", property: "targetBitrateMbps",
                  start: 16, range: [2, 50], keys: [[Qt.Key_Right, 16.5], [Qt.Key_Left, 16], [Qt.Key_PageUp, 21],
                                                    [Qt.Key_PageDown, 16], [Qt.Key_End, 50], [Qt.Key_Home, 2]],
                  set: 30, readout: "30.0 Mbps", later: 12 },
                { tag: "JPEG quality", codec: "JPEG", slider: "jpegQualitySlider", text: "jpegQualityText", property: "jpegQuality",
                  start: 80, range: [1, 100], keys: [[Qt.Key_Right, 81], [Qt.Key_Left, 80], [Qt.Key_PageUp, 90],
                                                     [Qt.Key_PageDown, 80], [Qt.Key_End, 100], [Qt.Key_Home, 1]],
                  set: 50, readout: "50%", later: 70 }
            ]
        }
        function test_slidersTakeAValueFromAnySource(data) {
            scene.vm.selectedVideoCodec = data.codec
            scene.vm[data.property] = data.start
            settle()
            const slider = findChild(panel, data.slider)
            tryVerify(() => slider.visible)
            compare(slider.minimumValue, data.range[0])
            compare(slider.maximumValue, data.range[1])
            slider.forceActiveFocus(Qt.TabFocusReason)
            for (const [key, expected] of data.keys) {
                keyClick(key)
                compare(scene.vm[data.property], expected, "after key " + key)
                compare(slider.value, expected)
            }
            // What the accessibility layer's value set does: it writes the slider's value.
            slider.value = data.set
            compare(scene.vm[data.property], data.set)
            compare(findChild(panel, data.text).text, data.readout)
            scene.vm[data.property] = data.later
            compare(slider.value, data.later)
        }

        // Whatever takes the focus is scrolled into view: a device below the panel's edge, with
        // the error banner pushing the rows down, and the first menu again on the way back.
        function test_theFocusedControlIsScrolledIntoView() {
            panel.anchors.fill = undefined
            panel.width = scene.width
            panel.height = 360
            Fixture.setErrorMessage("A message long enough to wrap onto a second line inside the banner, "
                                    + "which pushes the device rows further down.")
            settle()
            const shown = item => {
                const at = item.mapToItem(panel, 0, 0)
                return at.y >= 0 && at.y + item.height <= panel.height
            }
            try {
                for (const item of [findChild(row("usbmux_ipad"), "deviceButton"), findChild(panel, "resolutionMenu"),
                                    row("adb_pixel").routeMenu]) {
                    item.forceActiveFocus(Qt.TabFocusReason)
                    tryVerify(() => shown(item), 1000, item.objectName + " is out of view at " + item.mapToItem(panel, 0, 0).y)
                }
            } finally {
                Fixture.setErrorMessage("")
                panel.anchors.fill = scene
            }
        }

        // A focused control that a change of the layout pushes out of view (the error banner
        // appearing above its row) is brought back, while it keeps the focus.
        function test_theFocusedControlComesBackWhenTheLayoutMovesIt() {
            panel.anchors.fill = undefined
            panel.width = scene.width
            panel.height = 360
            Fixture.setErrorMessage("")
            settle()
            const device = findChild(row("usbmux_ipad"), "deviceButton")
            const shown = () => {
                const at = device.mapToItem(panel, 0, 0)
                return at.y >= 0 && at.y + device.height <= panel.height
            }
            try {
                device.forceActiveFocus(Qt.TabFocusReason)
                tryVerify(shown, 1000, "not revealed on focus")
                Fixture.setErrorMessage("A message long enough to wrap onto a second line inside the banner, "
                                        + "which pushes the device rows further down.")
                tryCompare(findChild(panel, "errorBanner"), "visible", true)
                settle()
                tryVerify(shown, 1000, "left out of view at " + device.mapToItem(panel, 0, 0).y)
                verify(device.activeFocus)
            } finally {
                Fixture.setErrorMessage("")
                panel.anchors.fill = scene
            }
        }

        // The icon-only buttons show their tool tip when the keyboard brings the focus to them,
        // and hide it when it leaves.
        function test_iconButtonsShowTheirToolTipOnKeyboardFocus() {
            mouseMove(scene, scene.width - 2, scene.height - 2)
            // A menu that is still fading out hands the focus back to its picker when it closes.
            for (const name of ["resolutionMenu", "frameRateMenu"])
                tryCompare(findChild(panel, name).menu, "visible", false)
            Fixture.setErrorMessage("Something went wrong.")
            const banner = findChild(panel, "errorBanner")
            tryCompare(banner, "visible", true)
            try {
                for (const button of [findChild(panel, "rescanButton"), findChild(banner, "dismissErrorButton")]) {
                    const tip = button.ToolTip.toolTip
                    row("adb_pixel").routeMenu.forceActiveFocus(Qt.TabFocusReason)
                    tryCompare(tip, "visible", false)
                    button.forceActiveFocus(Qt.TabFocusReason)
                    tryCompare(tip, "visible", true)
                    compare(tip.text, button.toolTip)
                    row("adb_pixel").routeMenu.forceActiveFocus(Qt.TabFocusReason)
                    tryCompare(tip, "visible", false)
                }
            } finally {
                Fixture.setErrorMessage("")
            }
        }

        function test_codecSegmentsSwitchTheQualityControls() {
            const segments = findChild(panel, "codecSegments")
            compare(segments.segments.length, 3)
            scene.vm.selectedVideoCodec = "Compat"
            compare(findChild(panel, "bitrateGroup").visible, true)
            compare(findChild(panel, "jpegQualityGroup").visible, false)
            settle()
            mouseClick(segments, segments.width * 5 / 6, segments.height / 2)
            compare(scene.vm.selectedVideoCodec, "JPEG")
            compare(findChild(panel, "bitrateGroup").visible, false)
            compare(findChild(panel, "jpegQualityGroup").visible, true)
            scene.vm.jpegQuality = 72.6
            compare(findChild(panel, "jpegQualityText").text, "73%")
            scene.vm.jpegQuality = 80
            compare(findChild(panel, "jpegQualityText").text, "80%")
            settle()
            mouseClick(segments, segments.width / 6, segments.height / 2)
            compare(scene.vm.selectedVideoCodec, "High")
        }

        function test_resolutionMenuDevicesDividerPresets() {
            const menu = findChild(panel, "resolutionMenu")
            openMenu(menu)
            // The Pixel's own size, a divider, then the presets.
            const first = menu.menu.itemAt(0)
            verify(first.text.indexOf("1080 × 2400") >= 0, first.text)
            compare(menu.menu.itemAt(1).Accessible.role, Accessible.Separator)
            verify(menu.menu.itemAt(2).text.startsWith("3840 × 2160"), menu.menu.itemAt(2).text)
            click(first)
            tryCompare(scene.vm, "selectedResolutionWidth", 1080)
            compare(scene.vm.selectedResolutionHeight, 2400)
            compare(menu.currentText, first.text)

            // The device goes away (two listings miss it): its size is no longer offered but
            // keeps its name.
            const deviceOptionName = first.text
            Fixture.listDevices([scene.twoDevices[1]])
            Fixture.listDevices([scene.twoDevices[1]])
            tryVerify(() => row("adb_pixel") === null, 10000)
            tryVerify(() => menu.entryFor(menu.currentKey) === null, 10000)
            compare(menu.currentText, deviceOptionName)

            openMenu(menu)
            verify(menu.menu.itemAt(0).text.startsWith("3840 × 2160"), menu.menu.itemAt(0).text)
            click(menu.menu.itemAt(2))
            tryCompare(scene.vm, "selectedResolutionWidth", 1920)
            verify(menu.currentText.startsWith("1920 × 1080"), menu.currentText)
        }

        function test_frameRateMenu() {
            const menu = findChild(panel, "frameRateMenu")
            openMenu(menu)
            compare(menu.menu.count, 2)
            compare(menu.menu.itemAt(0).text, "30 FPS")
            compare(menu.menu.itemAt(1).text, "60 FPS")
            click(menu.menu.itemAt(0))
            tryCompare(scene.vm, "selectedFPS", 30)
            compare(menu.currentText, "30 FPS")
            openMenu(menu)
            click(menu.menu.itemAt(1))
            tryCompare(scene.vm, "selectedFPS", 60)
        }

        function test_encoderCardNamesTheEncoder() {
            compare(findChild(panel, "cpuNameText").text, "Test CPU @ 3.00GHz")
            compare(scene.vm.isActiveEncoderHardware, false)
            compare(findChild(panel, "hardwareCheck").visible, false)
            verify(findChild(panel, "encoderText").text.indexOf("Hardware Accelerated") < 0)
        }

        // With nothing found the hub lists its network entry, and it gets a row like any device.
        function test_networkPlaceholderEntryGetsARow() {
            // Two listings in a row find nothing: the devices before are gone.
            Fixture.listDevices([])
            Fixture.listDevices([])
            tryVerify(() => row("local_tcp_fallback") !== null, 10000)
            tryCompare(findChild(panel, "deviceCard"), "title", "Device Transmission (1)", 10000)
            compare(row("local_tcp_fallback").platformIcon, "network")
            compare(findChild(panel, "emptyDevicePlaceholder").visible, false)
        }

        function test_rescanButton() {
            const rescan = findChild(panel, "rescanButton")
            compare(rescan.Accessible.name, "重新扫描 USB / 网络连接设备")
            turnsBack.target = findChild(rescan, "rescanTurnBack")
            turnsBack.clear()
            click(rescan)
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
            compare(findChild(panel, "deviceCard").title, "Device Transmission (2)")
            // The end of the scan turns the arrow back upright, animated, not at a stroke.
            tryVerify(() => turnsBack.count > 0)
            tryCompare(rescan, "symbolRotation", 0)
        }

        // Every control of the panel in turn with Tab; the focused one shows a ring, and Space
        // or Return acts on it as a click does.
        function test_keyboardReachesAndOperatesEveryControl() {
            scene.vm.selectedVideoCodec = "High"
            settle()
            const wanted = [findChild(panel, "rescanButton"), findChild(row("adb_pixel"), "deviceButton"),
                            row("adb_pixel").routeMenu, findChild(row("usbmux_ipad"), "deviceButton"),
                            row("usbmux_ipad").routeMenu, findChild(panel, "resolutionMenu"),
                            findChild(panel, "frameRateMenu"), findChild(panel, "bitrateSlider")]
            const reached = []
            findChild(panel, "rescanButton").forceActiveFocus(Qt.TabFocusReason)
            for (let i = 0; i < 30; ++i) {
                reached.push(scene.Window.activeFocusItem)
                keyClick(Qt.Key_Tab)
            }
            for (const item of wanted)
                verify(reached.indexOf(item) >= 0, "Tab never reached " + item.objectName + " " + item.Accessible.name)
            // The codec segments are one Tab stop, the chosen segment; the arrow keys, Home and
            // End choose the others and take the focus, ringed, with them.
            const segmentStops = reached.filter((item, i) => item && item.accessibleRole === Accessible.RadioButton
                                                              && reached.indexOf(item) === i)
            compare(segmentStops.map(item => item.text), ["High"], "the codec segments' Tab stops")
            const high = segmentStops[0]
            high.forceActiveFocus(Qt.TabFocusReason)
            const moves = [{ key: Qt.Key_Right, codec: "Compat" }, { key: Qt.Key_End, codec: "JPEG" },
                           { key: Qt.Key_Right, codec: "JPEG" }, { key: Qt.Key_Left, codec: "Compat" },
                           { key: Qt.Key_Home, codec: "High" }]
            for (const move of moves) {
                keyClick(move.key)
                compare(scene.vm.selectedVideoCodec, move.codec)
                const focused = scene.Window.activeFocusItem
                compare(focused.text, move.codec, "the focus did not follow the chosen segment")
                verify(focused.background.border.width > 0, "no focus ring on the focused segment")
                // A screen reader hears the segment it lands on as the checked one.
                verify(focused.accessibleChecked && focused.Accessible.checked, "the chosen segment is not checked")
            }

            // Space on "JPEG", then Return on "High"; the focused segment is ringed.
            const segmentRow = findChild(panel, "codecSegments").children[0]
            let jpeg = null
            for (let i = 0; i < segmentRow.children.length; ++i) {
                if (segmentRow.children[i].text === "JPEG")
                    jpeg = segmentRow.children[i]
            }
            jpeg.forceActiveFocus(Qt.TabFocusReason)
            verify(jpeg.background.border.width > 0, "no focus ring on the focused segment")
            keyClick(Qt.Key_Space)
            compare(scene.vm.selectedVideoCodec, "JPEG")
            high.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(scene.vm.selectedVideoCodec, "High")

            // Return on a device starts its stream.
            const device = findChild(row("adb_pixel"), "deviceButton")
            device.forceActiveFocus(Qt.TabFocusReason)
            verify(device.background.border.width === 2, "no focus ring on the device")
            shootBothThemes(row("adb_pixel"), "device-row-focused")
            keyClick(Qt.Key_Return)
            // A start takes well under a second here; a minute leaves room for a machine whose
            // every core is busy several times over.
            tryVerify(() => subtitleOf("adb_pixel").indexOf("推流中") === 0, 60000)
        }

        // A screen reader's press on a segment or a device does what a click does, once.
        function test_accessiblePressActsOnce() {
            scene.vm.selectedVideoCodec = "High"
            const segments = findChild(panel, "codecSegments")
            let jpeg = null
            for (let i = 0; i < 3; ++i) {
                const candidate = segments.children[0].children[i]
                if (candidate && candidate.text === "JPEG") jpeg = candidate
            }
            verify(jpeg !== null)
            jpeg.Accessible.pressAction()
            compare(scene.vm.selectedVideoCodec, "JPEG")
            scene.vm.selectedVideoCodec = "High"
            findChild(row("adb_pixel"), "deviceButton").accessiblePressAction()
            tryVerify(() => subtitleOf("adb_pixel").indexOf("推流中") === 0, 10000)
        }

        // A control the keyboard acted on keeps its ring while it keeps the focus, however it
        // got the focus, until the mouse is used.
        function test_theRingStaysAfterAKeyboardAction_data() {
            return [
                { tag: "rescan after Return", control: "rescanButton", key: Qt.Key_Return,
                  ring: control => control.background.border.width === 2 },
                { tag: "bit rate after an arrow", control: "bitrateSlider", key: Qt.Key_Right,
                  ring: control => findChild(control, "focusRing").visible }
            ]
        }
        function test_theRingStaysAfterAKeyboardAction(data) {
            scene.vm.selectedVideoCodec = "High"
            settle()
            const control = findChild(panel, data.control)
            mousePress(panel, 1, 1)
            mouseRelease(panel, 1, 1)
            control.forceActiveFocus(Qt.MouseFocusReason)
            verify(!data.ring(control), "a ring before the keyboard was used")
            keyClick(data.key)
            verify(control.activeFocus, "the focus left")
            verify(data.ring(control), "no ring after the keyboard acted")
        }

        // The route menu's entries are built anew only when a source comes, goes or is
        // renamed: a media item turned (or its picture arriving) leaves them, and the menu
        // items made from them, as they are.
        function test_turnedMediaLeavesTheRouteEntries() {
            listTwoDevices()
            scene.vm.importMediaUrl(Fixture.mediaFile("image"))
            const card = findChild(panel, "deviceCard")
            tryVerify(() => card.routeEntries.some(entry => entry.key && entry.key.startsWith("media_")), 10000)
            const media = card.routeEntries.find(entry => entry.key && entry.key.startsWith("media_"))
            const before = card.routeEntries
            scene.vm.rotateMediaSource(media.key)
            tryCompare(scene.vm.mediaSources, "count", 1)
            tryVerify(() => scene.vm.mediaSources.valueAt(0, "rotationAngle") === 90, 10000)
            verify(card.routeEntries === before, "the entries were built anew for a turn")
            scene.vm.removeMediaSource(media.key)
            tryVerify(() => !card.routeEntries.some(entry => entry.key === media.key), 10000)
        }

        function test_zz_screenshotsDarkAndLight() {
            click(findChild(row("adb_pixel"), "deviceButton"))
            tryVerify(() => subtitleOf("adb_pixel").indexOf("推流中") === 0, 10000)
            Fixture.setErrorMessage("设备未能响应连接，请确认设备端已开启客户端并授权。")
            shootBothThemes(panel, "stream-control-panel")
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.StreamControl
import Ulvano.Testing
import "../../Support/TextLayout.js" as TextLayout

// The source picker and the control panel at the sizes the streaming page gives them in a
// window of 1120 × 700 and 1240 × 780 (beside the sidebar at its default and its widest width),
// with long names, every device state and the import tile's tool tip: every text is read
// whole, but a user-given name, which then carries its whole text in its tool tip.
Item {
    id: scene
    width: 1240
    height: 780
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    readonly property var vm: Fixture.viewModel
    // The page's geometry: the picker shares the detail column with the panel (300) and a
    // divider (1), inside margins of 12.
    property real detailWidth: 1020
    readonly property real pickerWidth: detailWidth - 300 - 1 - 24
    readonly property string longWindow: "Quarterly report – final revision (copy 2).odt — LibreOffice Writer on the second monitor"

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    SourcePickerView {
        id: picker
        x: 12
        // Room above for the import tile's tool tip.
        y: 140
        width: scene.pickerWidth
        viewModel: Fixture.viewModel
    }

    StreamControlPanel {
        id: panel
        x: scene.pickerWidth + 24 + 1
        y: 0
        width: 300
        height: scene.height
        viewModel: Fixture.viewModel
    }

    // One row per look a device can take, as wide as the device card makes its rows.
    Column {
        id: rows
        x: scene.pickerWidth + 24 + 1
        y: 0
        width: deviceCard ? deviceCard.width - 24 : 248
        spacing: 6
        visible: false
        readonly property var deviceCard: panel.contentItem ? findDeviceCard(panel) : null

        function findDeviceCard(item) {
            if (item.objectName === "deviceCard") return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findDeviceCard(item.children[i])
                if (found) return found
            }
            return null
        }

        Repeater {
            model: [
                { id: "a", name: "Pixel 7", model: "Pixel 7 Pro", streaming: false, offline: false, connecting: true },
                { id: "b", name: "Pixel 7", model: "Pixel 7 Pro", streaming: true, offline: false, connecting: false },
                { id: "c", name: "Studio iPad Air", model: "iPad Air (5th generation)", streaming: false, offline: true, connecting: false },
                { id: "d", name: "Galaxy Tab S9 Ultra of the meeting room on the third floor", model: "SM-X910", streaming: false, offline: false, connecting: false },
                { id: "e", name: "Local TCP / Wi-Fi Client", model: "", streaming: false, offline: false, connecting: false,
                  placeholder: true }
            ]
            DeviceTransmissionRow {
                required property var modelData
                width: rows.width
                viewModel: Fixture.viewModel
                routeEntries: rows.deviceCard ? rows.deviceCard.routeEntries : []
                deviceId: modelData.id
                name: modelData.name
                modelName: modelData.model
                platformIcon: "phone.and.waveform"
                isStreaming: modelData.streaming
                isOffline: modelData.offline
                hasTouchSupport: true
                assignedSourceId: ""
                isConnecting: modelData.connecting
                isPlaceholder: modelData.placeholder === true
            }
        }
    }

    TestCase {
        id: test
        name: "TextsWhole"
        when: windowShown

        function nextFrame() {
            scene.Window.window.update()
            wait(30)
        }
        function findItem(item, name) {
            if (item.objectName === name) return item
            for (let index = 0; index < item.children.length; ++index) {
                const found = findItem(item.children[index], name)
                if (found !== null) return found
            }
            return null
        }
        function expectWhole(item, label) {
            const found = TextLayout.settledProblems(item, nextFrame)
            verify(found.length === 0, label + ": " + found.join("; "))
        }
        // Runs `check(label)` at each window size, sidebar width and theme.
        function everySize(check) {
            for (const dark of [true, false]) {
                Colors.dark = dark
                for (const size of [{ width: 1120, height: 700 }, { width: 1240, height: 780 }]) {
                    for (const sidebar of [220, 260]) {
                        scene.detailWidth = size.width - sidebar
                        scene.height = size.height
                        nextFrame()
                        check(size.width + "x" + size.height + " beside " + sidebar + (dark ? " dark" : " light"))
                    }
                }
            }
            Colors.dark = true
            scene.detailWidth = 1020
            scene.height = 780
        }

        function initTestCase() {
            Fixture.setSources(["Built-in Display"], [scene.longWindow, "Terminal"])
            tryVerify(() => scene.vm.windows.count === 2, 10000)
            Fixture.listDevices([
                { id: "adb_pixel", name: "Pixel 7", modelName: "Pixel 7 Pro", platform: "android", touch: true },
                { id: "usbmux_ipad", name: "Studio iPad Air of the design team", modelName: "iPad Air (5th generation)",
                  platform: "iOS", touch: true }
            ])
            tryVerify(() => scene.vm.devices.count === 2, 10000)
            tryCompare(scene.vm, "isScanningDevices", false, 10000)
        }

        function test_emptyMediaAndEveryCategory() {
            compare(scene.vm.mediaSources.count, 0)
            everySize(label => {
                for (const category of [0, 1, 2]) {
                    scene.vm.selectedCategory = category
                    expectWhole(picker, label + " category " + category)
                }
                const placeholder = findItem(picker, "mediaPlaceholder")
                compare(findChild(placeholder, "placeholderText").text,
                        "No media imported yet. Click left or drag files from the file manager.")
            })
        }

        function test_refreshStaysInsideThePicker() {
            scene.vm.selectedCategory = 0
            nextFrame()
            everySize(label => {
                const refresh = findChild(picker, "refreshButton")
                const rightEnd = () => refresh.mapToItem(picker, refresh.width, 0).x
                for (let round = 0; round < 20 && rightEnd() > picker.width - 12; ++round)
                    nextFrame()
                const right = rightEnd()
                const categorySwitch = findChild(picker, "categorySwitch")
                verify(right <= picker.width - 12, label + ": Refresh ends at " + right + " in " + picker.width
                       + " beside a switch of " + categorySwitch.width + " (" + categorySwitch.implicitWidth + ", at least "
                       + categorySwitch.compactWidth + ") header " + findChild(picker, "pickerHeader").width
                       + " in " + findChild(picker, "pickerHeader").parent.width)
                verify(categorySwitch.width <= 360)
            })
        }

        function test_importTileAndItsToolTip() {
            scene.vm.selectedCategory = 2
            const tile = findItem(picker, "importTile")
            tile.showTooltip = true
            everySize(label => {
                expectWhole(tile, label)
                compare(findChild(tile, "subtitleText").text, "Supports: PNG, JPG, MP4, MOV, HEIC")
                const tooltip = findChild(tile, "formatsTooltip")
                tryCompare(tooltip, "opacity", 1)
                expectWhole(tooltip, label + " tool tip")
            })
            tile.showTooltip = false
        }

        function test_panelAndEveryDeviceState() {
            const pixel = findChild(panel, "deviceRow_adb_pixel")
            const ipad = findChild(panel, "deviceRow_usbmux_ipad")
            scene.vm.assignSource("usbmux_ipad", scene.vm.windows.valueAt(0, "sourceId"))
            rows.visible = true
            everySize(label => {
                panel.visible = true
                rows.visible = false
                expectWhole(panel, label + " panel")
                // Every device row reads its state and its route whole.
                panel.visible = false
                rows.visible = true
                expectWhole(rows, label + " rows")
                for (let i = 0; i < rows.children.length; ++i) {
                    // The application's own placeholder name is never cut, not even in the middle.
                    if (rows.children[i].isPlaceholder) {
                        const own = findChild(rows.children[i], "nameText")
                        verify(!own.truncated, label + ": \"" + own.text + "\" is cut in " + own.width + " px")
                    }
                    const menu = findChild(rows.children[i], "routeMenu")
                    if (!menu) continue
                    compare(menu.currentText, "Follow Active Selection")
                    const routeLabel = findChild(menu, "menuLabel")
                    verify(!routeLabel.truncated, label + ": the route is cut to " + routeLabel.lineCount
                           + " lines of " + routeLabel.width)
                }
            })
            panel.visible = true
            rows.visible = false
            // A long window title as a route is cut but whole in the tool tip and the description.
            const route = findChild(ipad, "routeMenu")
            compare(route.currentText, scene.longWindow)
            compare(route.ToolTip.text, scene.longWindow)
            compare(route.Accessible.description, scene.longWindow)
            // The long device name is cut in the middle with its whole text in reach.
            const name = findChild(ipad, "nameText")
            verify(name.truncated)
            compare(name.elide, Text.ElideMiddle)
            compare(name.ToolTip.text, "Studio iPad Air of the design team")
            compare(name.Accessible.description, "Studio iPad Air of the design team")
            // Cut, it still takes all the room the row leaves it, up to the trailing control.
            const capsule = findChild(ipad, "actionCapsule")
            const label = capsule.parent
            compare(Math.round(capsule.x - name.mapToItem(label, name.width, 0).x), label.spacing)
            scene.vm.assignSource("usbmux_ipad", "")
        }

        // Over a device's cut name only the name's tip shows; elsewhere on the row only the
        // row's own help.
        function test_oneToolTipAtATime() {
            const ipad = findChild(panel, "deviceRow_usbmux_ipad")
            const name = findChild(ipad, "nameText")
            const nameTip = findChild(name, "nameToolTip")
            const button = findChild(ipad, "deviceButton")
            verify(name.truncated)
            mouseMove(name, name.width / 2, name.height / 2)
            tryCompare(nameTip, "visible", true, 3000)
            wait(800)  // past the row tip's delay
            verify(!button.ToolTip.visible, "the row's help shows over the name's tip")
            const capsule = findChild(ipad, "actionCapsule")
            mouseMove(capsule, capsule.width / 2, capsule.height / 2)
            tryCompare(button.ToolTip, "visible", true, 3000)
            compare(button.ToolTip.text, "点击开始向该设备推流")
            verify(!nameTip.visible)
            mouseMove(scene, 2, 2)
            tryCompare(button.ToolTip, "visible", false, 3000)
        }

        function test_zz_screenshots() {
            rows.visible = true
            panel.visible = false
            for (const dark of [true, false]) {
                Colors.dark = dark
                for (const size of [{ width: 1120, height: 700 }, { width: 1240, height: 780 }]) {
                    scene.detailWidth = size.width - 220
                    scene.height = size.height
                    scene.vm.selectedCategory = 2
                    findItem(picker, "importTile").showTooltip = true
                    nextFrame()
                    wait(300)
                    verify(TestSupport.saveScreenshot(scene, "texts-whole-" + size.width + "-"
                                                      + (dark ? "dark" : "light")).length > 0)
                    findItem(picker, "importTile").showTooltip = false
                }
            }
            rows.visible = false
            panel.visible = true
            Colors.dark = true
        }
    }
}

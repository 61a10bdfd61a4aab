import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.Settings
import Ulvano.Testing
import "../../Support/Layers.js" as Layers
import "../../Support/Contrast.js" as Contrast

// The dialogs, sheets, menus and switches draw whole, also on the software scene graph (run
// once more with QT_QUICK_BACKEND=software), which leaves out every layer effect: a body that
// lets the page show through, a default button whose label has no fill under it or a switch
// without its knob fails here.
Item {
    id: scene
    width: 1000
    height: 760
    Material.theme: Colors.dark ? Material.Dark : Material.Light
    Material.accent: Colors.accent

    readonly property var vm: Fixture.viewModel
    readonly property string backend: GraphicsInfo.api === GraphicsInfo.Software ? "software" : "opengl"

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    SettingsView {
        id: page
        anchors.fill: parent
        viewModel: Fixture.viewModel
    }

    // Laid over the page while a popup is checked: a page of one vivid colour shows through a
    // body that is not drawn, and is matched by no drawn surface.
    Rectangle {
        id: backdrop
        anchors.fill: parent
        z: 1
        color: "#ff00ff"
        visible: false
    }

    TestCase {
        name: "SurfacesDrawWhole"
        when: windowShown

        function settle() {
            scene.Window.window.update()
            waitForRendering(page)
            wait(300)  // fades and colour animations end
        }
        // The application's close dialog, centred over the window as Main.qml places it.
        function closeDialog() {
            const component = Qt.createComponent(Qt.resolvedUrl("../../../../src/App/CloseDialog.qml"))
            verify(component.status === Component.Ready, component.errorString())
            const dialog = component.createObject(scene)
            dialog.anchors.centerIn = scene
            return dialog
        }
        // What the popup shows over the page, then the picture of it over the vivid backdrop.
        function checkedPicture(name) {
            backdrop.visible = false
            shoot(name)
            backdrop.visible = true
            settle()
            const image = grabImage(scene)
            backdrop.visible = false
            return image
        }
        function shoot(name) {
            settle()
            verify(TestSupport.saveScreenshot(scene, name + "-" + scene.backend + (Colors.dark ? "-dark" : "-light"))
                   .length > 0)
        }
        function same(a, b) {
            return Math.abs(a.r - b.r) < 0.02 && Math.abs(a.g - b.g) < 0.02 && Math.abs(a.b - b.b) < 0.02
        }
        function at(image, item, x, y) {
            const point = item.mapToItem(scene, x, y)
            return image.pixel(Math.round(point.x), Math.round(point.y))
        }
        // The popup's surface is drawn: inside its edge the picture differs from the page just
        // outside it (both under the same dim), along its left and right sides.
        function verifyBody(image, surface, what) {
            for (const fraction of [0.3, 0.5, 0.7]) {
                const y = surface.height * fraction
                const inside = at(image, surface, 6, y)
                const outside = at(image, surface, -6, y)
                verify(!same(inside, outside), what + ": see-through at " + fraction + " " + inside + " = " + outside)
                const insideRight = at(image, surface, surface.width - 6, y)
                const outsideRight = at(image, surface, surface.width + 6, y)
                verify(!same(insideRight, outsideRight), what + ": see-through on the right at " + fraction)
            }
        }
        // A button's label stands out from its fill: the fill just inside the face's edge against
        // the pixel of the label's box that differs most from it.
        function verifyLabel(image, button, what) {
            const face = button.background
            const fill = at(image, face, 5, face.height / 2)
            const label = button.contentItem
            let best = 1
            for (let x = 0; x < label.width; x += 1)
                for (let y = 0; y < label.height; y += 1)
                    best = Math.max(best, Contrast.contrast(fill, at(image, label, x, y)))
            verify(best >= 3, what + ": label contrast " + best.toFixed(2) + " on " + fill)
        }

        property var dialog: null

        // Nothing shown draws through a layer effect, which the software scene graph leaves out.
        function verifyNoEffectLayers(root) {
            if (scene.backend !== "software")
                return
            const found = Layers.effectLayers(root)
            verify(found.length === 0, found.join("; "))
        }

        function initTestCase() {
            dialog = closeDialog()
        }
        // Whatever a row opened is closed again, even when the row failed.
        function cleanup() {
            dialog.close()
            scene.vm.activeModal = ""
            findChild(page, "closeActionMenu").menu.close()
            backdrop.visible = false
            tryCompare(dialog, "visible", false)
            tryCompare(findChild(page, "legalSheet"), "visible", false)
        }

        // On the close dialog's check box Space toggles the box and Return answers with the
        // default button, "Minimize to Tray", as Return does anywhere in the dialog.
        function test_closeDialogCheckBoxKeys() {
            const answers = []
            const note = (choice, remember) => answers.push([choice, remember])
            dialog.answered.connect(note)
            try {
                dialog.ask()
                tryCompare(dialog, "opened", true)
                const box = findChild(dialog.contentItem, "rememberBox")
                box.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
                compare(box.checked, true)
                keyClick(Qt.Key_Space)
                compare(box.checked, false)
                keyClick(Qt.Key_Space)
                compare(box.checked, true)
                compare(dialog.visible, true)
                keyClick(Qt.Key_Return)
                tryCompare(dialog, "visible", false)
                compare(JSON.stringify(answers), JSON.stringify([[0, true]]))
            } finally {
                dialog.answered.disconnect(note)
            }
        }

        function test_surfaces_data() {
            const rows = []
            for (const surface of ["close dialog", "legal sheet", "menu", "switch"])
                for (const dark of [true, false])
                    rows.push({ tag: surface + (dark ? " dark" : " light"), surface: surface, dark: dark })
            return rows
        }
        function test_surfaces(data) {
            Colors.dark = data.dark
            settle()
            if (data.surface === "close dialog") {
                // Its body and its default button.
                dialog.ask()
                tryCompare(dialog, "opened", true)
                const image = checkedPicture("close-dialog")
                verifyBody(image, dialog.background, "close dialog")
                const minimize = dialog.footer.itemAt(0)
                compare(minimize.text, "Minimize to Tray")
                verifyLabel(image, minimize, "Minimize to Tray")
                verifyNoEffectLayers(dialog.background.parent)
            } else if (data.surface === "legal sheet") {
                // Its body and its highlighted Done.
                scene.vm.activeModal = "Privacy Policy"
                const sheet = findChild(page, "legalSheet")
                tryCompare(sheet, "opened", true)
                const image = checkedPicture("legal-sheet")
                verifyBody(image, sheet.background, "legal sheet")
                verifyLabel(image, findChild(sheet.contentItem, "doneButton"), "Done")
                verifyNoEffectLayers(sheet.background.parent)
            } else if (data.surface === "menu") {
                const picker = findChild(page, "closeActionMenu")
                picker.menu.open()
                tryCompare(picker.menu, "opened", true)
                verifyBody(checkedPicture("close-action-menu"), picker.menu.background, "menu")
                verifyNoEffectLayers(picker.menu.background.parent)
            } else {
                verifyNoEffectLayers(page)
                // The knob, on and off: it differs from the track at the other end.
                const toggle = findChild(page, "compressionPreviewSwitch")
                for (const on of [true, false]) {
                    toggle.checked = on
                    settle()
                    shoot("switch-" + (on ? "on" : "off"))
                    const image = grabImage(scene)
                    const track = toggle.indicator
                    const knobX = on ? track.width - 10 : 10
                    const trackX = on ? 10 : track.width - 10
                    verify(!same(at(image, track, knobX, track.height / 2), at(image, track, trackX, track.height / 2)),
                           "the switch " + (on ? "on" : "off") + " shows a knob")
                }
            }
        }
    }
}

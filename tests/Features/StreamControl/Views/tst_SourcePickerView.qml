import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.StreamControl
import Ulvano.Testing

Item {
    id: scene
    width: 900
    height: 420
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    readonly property var vm: Fixture.viewModel

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    SourcePickerView {
        id: picker
        x: 20
        y: 140
        width: 860
        viewModel: Fixture.viewModel
    }

    // A stand-in for a drag from the file manager: it carries addresses as text/uri-list.
    Rectangle {
        id: dragged
        color: "transparent"
        width: 10
        height: 10
        x: 0
        y: 0
        // An in-window drag carries no addresses, only its keys: it tints the targets, and
        // dropped it holds no file.
        Drag.dragType: Drag.Internal
        Drag.keys: ["text/uri-list"]
        Drag.hotSpot.x: 5
        Drag.hotSpot.y: 5
    }

    SignalSpy {
        id: tipTimerSpy
        signalName: "triggered"
    }

    SignalSpy {
        id: mediaCount
        target: scene.vm.mediaSources
        signalName: "countChanged"
    }

    TestCase {
        id: test
        name: "SourcePickerView"
        when: windowShown

        // Searches the visual tree: delegates of a scroll view's strip are not QObject children.
        function findItem(item, name) {
            if (item.objectName === name) return item
            for (let index = 0; index < item.children.length; ++index) {
                const found = findItem(item.children[index], name)
                if (found !== null) return found
            }
            return null
        }
        function settle() {
            scene.Window.window.update()
            waitForRendering(picker)
        }
        function segmentTexts() {
            return findChild(picker, "categorySwitch").segments.map(segment => segment.text)
        }
        function showCategory(index) {
            findChild(picker, "categorySwitch").activated(index)
            tryCompare(scene.vm, "selectedCategory", index)
        }
        function dragOver(item) {
            const centre = item.mapToItem(scene, item.width / 2, item.height / 2)
            dragged.x = centre.x - 5
            dragged.y = centre.y - 5
            dragged.Drag.active = true
        }
        function endDrag() {
            dragged.Drag.active = false
            dragged.x = 0
            dragged.y = 0
        }
        function removeAllMedia() {
            while (scene.vm.mediaSources.count > 0)
                scene.vm.removeMediaSource(scene.vm.mediaSources.idAt(0))
        }
        function importImage() {
            const before = scene.vm.mediaSources.count
            scene.vm.importMediaUrl(Fixture.mediaFile("image"))
            tryCompare(scene.vm.mediaSources, "count", before + 1, 10000)
            return scene.vm.mediaSources.idAt(0)
        }

        function init() {
            removeAllMedia()
            showCategory(0)
        }

        // Nothing scanned or imported yet: every count is 0 and each section has its placeholder.
        function test_1_emptyLists() {
            Fixture.setSources([], [])
            tryCompare(scene.vm, "isScanningSources", false, 10000)
            compare(segmentTexts(), ["Displays (0)", "Windows (0)", "Media (0)"])
            const sections = [["displaySection", "No displays detected"],
                              ["windowSection", "No active application windows found"],
                              ["mediaSection", "No media imported yet. Click left or drag files from the file manager."]]
            for (let index = 0; index < 3; ++index) {
                showCategory(index)
                const section = findChild(picker, sections[index][0])
                verify(section.visible)
                const placeholder = findChild(section, index === 2 ? "mediaPlaceholder" : "placeholder")
                verify(placeholder.visible)
                compare(placeholder.text, sections[index][1])
            }
        }

        function test_2_countsFollowTheLists() {
            Fixture.setSources(["Studio Display", "Side Screen"], ["Terminal", "Editor", "Files"])
            tryCompare(scene.vm.windows, "count", 3, 10000)
            compare(segmentTexts(), ["Displays (2)", "Windows (3)", "Media (0)"])
            importImage()
            tryVerify(() => segmentTexts()[2] === "Media (1)")
            // The import switched to the media tab.
            compare(scene.vm.selectedCategory, 2)
            Fixture.setSources(["Studio Display"], [])
            tryCompare(scene.vm.windows, "count", 0, 10000)
            compare(segmentTexts(), ["Displays (1)", "Windows (0)", "Media (1)"])
        }

        function test_3_refreshHiddenOnTheMediaTab() {
            const refresh = findChild(picker, "refreshButton")
            showCategory(0)
            verify(refresh.visible)
            showCategory(1)
            verify(refresh.visible)
            showCategory(2)
            verify(!refresh.visible)
        }

        function test_4_cardsSelectTheirSource() {
            Fixture.setSources(["Studio Display", "Side Screen"], ["Terminal"])
            tryCompare(scene.vm.displays, "count", 2, 10000)
            settle()
            const side = findChild(picker, "sourceCard_display_2")
            verify(side !== null)
            mouseClick(side)
            tryCompare(scene.vm, "selectedSourceId", "display_2")
            verify(side.isSelected)
            verify(!findChild(picker, "sourceCard_display_1").isSelected)
            // A screen reader hears the chosen card as a checked radio button, the others not.
            compare(side.accessibleRole, Accessible.RadioButton)
            verify(side.accessibleChecked && side.Accessible.checked)
            verify(!findChild(picker, "sourceCard_display_1").accessibleChecked)
            // A window selected elsewhere highlights no display card.
            scene.vm.selectSource("window_100")
            tryCompare(side, "isSelected", false)
        }

        // Tab reaches the category segments, Refresh, every card and a media card's own buttons;
        // Return and Space act on each as a click does.
        function test_4b_keyboardReachesAndOperatesTheCards() {
            Fixture.setSources(["Studio Display", "Side Screen"], ["Terminal"])
            tryCompare(scene.vm.displays, "count", 2, 10000)
            settle()
            const visit = (first, count) => {
                first.forceActiveFocus(Qt.TabFocusReason)
                const reached = []
                for (let i = 0; i < count; ++i) {
                    reached.push(scene.Window.activeFocusItem)
                    keyClick(Qt.Key_Tab)
                }
                return reached
            }
            const refresh = findChild(picker, "refreshButton")
            const side = findChild(picker, "sourceCard_display_2")
            let reached = visit(refresh, 6)
            verify(reached.indexOf(findChild(picker, "sourceCard_display_1")) >= 0, "Tab never reached the first display")
            verify(reached.indexOf(side) >= 0, "Tab never reached the second display")
            side.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(scene.vm, "selectedSourceId", "display_2")

            const imageId = importImage()
            settle()
            const card = findItem(picker, "mediaCard_" + imageId)
            const rotate = findChild(card, "rotateButton")
            reached = visit(findChild(picker, "importTile"), 8)
            for (const item of [card, rotate, findChild(card, "deleteButton")])
                verify(reached.indexOf(item) >= 0, "Tab never reached " + item.objectName)
            // Each names the media it acts on; its tool tip shows with the keyboard's focus.
            const remove = findChild(card, "deleteButton")
            compare(rotate.Accessible.name, "Rotate " + card.name)
            compare(remove.Accessible.name, "Delete " + card.name)
            verify(card.name.length > 0)
            remove.forceActiveFocus(Qt.TabFocusReason)
            tryCompare(remove.ToolTip.toolTip, "visible", true)
            compare(remove.ToolTip.toolTip.text, "Delete")
            rotate.forceActiveFocus(Qt.TabFocusReason)
            tryCompare(rotate.ToolTip.toolTip, "text", "Rotate")
            tryCompare(rotate.ToolTip.toolTip, "visible", true)
            keyClick(Qt.Key_Space)
            tryCompare(card, "rotationAngle", 90)
            keyClick(Qt.Key_Return)
            tryCompare(card, "rotationAngle", 180)
        }

        // A card deleted from the keyboard hands the focus to the card that takes its place, else
        // to the one before it, else to the import tile, straight: nothing else (the strip, the
        // page) holds it in between, where a screen reader would meet a nameless panel.
        function test_4c_deletingFromTheKeyboardKeepsTheFocusInTheStrip() {
            showCategory(2)
            for (const kind of ["image", "video", "upper"]) {
                const before = scene.vm.mediaSources.count
                scene.vm.importMediaUrl(Fixture.mediaFile(kind))
                tryCompare(scene.vm.mediaSources, "count", before + 1, 10000)
            }
            settle()
            const ids = [0, 1, 2].map(i => scene.vm.mediaSources.idAt(i))
            const holders = []
            const note = () => holders.push(scene.Window.activeFocusItem)
            scene.Window.window.activeFocusItemChanged.connect(note)
            try {
                for (const [deleted, focused] of [[ids[1], "mediaCard_" + ids[2]], [ids[2], "mediaCard_" + ids[0]],
                                                  [ids[0], "importTile"]]) {
                    const count = scene.vm.mediaSources.count
                    findChild(findItem(picker, "mediaCard_" + deleted), "deleteButton").forceActiveFocus(Qt.TabFocusReason)
                    holders.length = 0
                    keyClick(Qt.Key_Space)
                    tryCompare(scene.vm.mediaSources, "count", count - 1, 10000)
                    tryVerify(() => scene.Window.activeFocusItem && scene.Window.activeFocusItem.objectName === focused, 2000,
                              "the focus went to " + (scene.Window.activeFocusItem ? scene.Window.activeFocusItem.objectName : "nothing")
                              + " instead of " + focused)
                    const between = holders.filter(item => !item || item.objectName !== focused)
                    verify(between.length === 0, "held on the way: " + between.map(item => item ? item + " " + item.objectName : "nothing").join(", "))
                }
            } finally {
                scene.Window.window.activeFocusItemChanged.disconnect(note)
            }
        }

        // Rotate and delete run only their own action: the selection stays where it was.
        function test_5_rotateAndDeleteNeverSelect() {
            const imageId = importImage()
            scene.vm.importMediaUrl(Fixture.mediaFile("video"))
            tryCompare(scene.vm.mediaSources, "count", 2, 10000)
            const videoId = scene.vm.mediaSources.idAt(0)
            tryCompare(scene.vm, "selectedSourceId", videoId)
            settle()
            const imageCard = findItem(picker, "mediaCard_" + imageId)
            verify(!imageCard.isVideo)
            verify(findItem(picker, "mediaCard_" + videoId).isVideo)
            mouseClick(findChild(imageCard, "rotateButton"))
            tryCompare(imageCard, "rotationAngle", 90)
            compare(scene.vm.selectedSourceId, videoId)
            mouseClick(findChild(imageCard, "deleteButton"))
            tryCompare(scene.vm.mediaSources, "count", 1)
            compare(scene.vm.selectedSourceId, videoId)
        }

        function test_6_hoverTipShowsHalfASecondAfterTheLatestEnter() {
            showCategory(2)
            settle()
            const tile = findChild(picker, "importTile")
            const tip = findChild(tile, "formatsTooltip")
            compare(tile.tooltipDelay, 500)
            mouseMove(tile, tile.width / 2, tile.height / 2)
            tryCompare(tile, "hovered", true)
            verify(tile.hoverTimer.running)
            mouseMove(scene, 5, 5)
            tryCompare(tile, "hovered", false)
            verify(!tile.hoverTimer.running)
            verify(!tile.showTooltip)
            // Entering again starts the wait afresh, and only the end of that wait shows the tip.
            // The wait runs on the animation clock, which a test window that draws without vsync
            // may advance faster than the wall clock: the delay is checked as set, not timed.
            tipTimerSpy.target = tile.hoverTimer
            tipTimerSpy.clear()
            mouseMove(tile, tile.width / 2, tile.height / 2)
            tryCompare(tile, "hovered", true)
            verify(tile.hoverTimer.running)
            verify(!tile.showTooltip)
            tryCompare(tile, "showTooltip", true, 5000)
            compare(tipTimerSpy.count, 1)
            tryCompare(tip, "visible", true)
            // A file drag over the tile hides the tip without forgetting it.
            dragOver(tile)
            tryCompare(tile, "isTargeted", true)
            compare(findChild(tile, "tileText").text, "Drop File Here")
            compare(findChild(tile, "tileSymbol").symbol, "tray.and.arrow.down.fill")
            tryCompare(tip, "visible", false)
            verify(tile.showTooltip)
            dragged.Drag.cancel()
            endDrag()
            tryCompare(tile, "isTargeted", false)
            compare(findChild(tile, "tileText").text, "Drop or Click to Import")
            mouseMove(scene, 5, 5)
            tryCompare(tile, "showTooltip", false)
            tryCompare(tip, "visible", false)
        }

        // Only local regular files are imported, the first of a drop; a local file of any other
        // kind is refused with the alert a file from the dialog gets, in place of the one shown.
        function test_7_drops_data() {
            const refused = "is not a regular file"
            return [
                { tag: "one local file", files: ["image"], handled: true, imported: 1 },
                { tag: "two local files", files: ["image", "video"], handled: true, imported: 1 },
                { tag: "web address", files: ["http://example.com/beach.png"], handled: false, imported: 0 },
                { tag: "folder", files: ["folder"], handled: true, imported: 0, alert: refused },
                { tag: "named pipe", files: ["fifo"], handled: true, imported: 0, alert: refused },
                { tag: "device node", files: ["device"], handled: true, imported: 0, alert: refused },
                { tag: "link to /dev/zero", files: ["zeroLink"], handled: true, imported: 0, alert: refused },
                { tag: "link that leads to itself", files: ["loop"], handled: true, imported: 0, alert: refused },
                { tag: "web address, then a file", files: ["http://example.com/x.png", "image"], handled: true,
                  imported: 1 }
            ]
        }
        function test_7_drops(data) {
            const urls = data.files.map(kind => kind.startsWith("http") ? kind : Fixture.mediaFile(kind))
            for (const target of ["panel", "tile"]) {
                removeAllMedia()
                showCategory(target === "tile" ? 2 : 0)
                Fixture.setErrorMessage("An earlier alert")
                const handled = target === "tile" ? findChild(picker, "importTile").dropFiles(urls)
                                                  : picker.importDropped(urls)
                compare(handled, data.handled, target)
                if (data.alert) {
                    verify(scene.vm.errorMessage.indexOf(data.alert) >= 0, target + ": " + scene.vm.errorMessage)
                    verify(scene.vm.errorMessage.indexOf("An earlier alert") < 0, target)
                }
                if (data.imported > 0) {
                    tryCompare(scene.vm.mediaSources, "count", data.imported, 10000)
                    compare(scene.vm.mediaSources.valueAt(0, "name"), "beach.png")
                    compare(scene.vm.selectedCategory, 2)
                }
                wait(50)
                compare(scene.vm.mediaSources.count, data.imported, target)
            }
        }

        // A drag tints the panel while it is over it; dropped without any file it is refused and
        // changes nothing.
        function test_7b_dropWithoutFiles() {
            showCategory(0)
            settle()
            verify(!picker.isDropTargeted)
            dragOver(findChild(picker, "displaySection"))
            tryCompare(picker, "isDropTargeted", true)
            compare(dragged.Drag.drop(), Qt.IgnoreAction)
            endDrag()
            tryCompare(picker, "isDropTargeted", false)
            compare(scene.vm.mediaSources.count, 0)
            compare(scene.vm.selectedCategory, 0)
        }

        function test_8_fileDialogFiltersMatchAnyCase() {
            const filters = scene.vm.mediaFileFilters
            verify(filters[0].indexOf("*.[pP][nN][gG]") >= 0, filters[0])
            verify(filters[0].indexOf("*.[mM][pP]4") >= 0, filters[0])
            // A file named in capitals is imported like any other.
            scene.vm.importMediaUrl(Fixture.mediaFile("upper"))
            tryCompare(scene.vm.mediaSources, "count", 1, 10000)
            compare(scene.vm.mediaSources.valueAt(0, "name"), "HOLIDAY.PNG")
        }

        // Without a desktop's own file chooser the import dialog is Qt's widget dialog: titled,
        // its buttons as written (not in capitals), its filter by name, its "up" button and its
        // entries named, in the window's colours; Cancel pressed as a screen reader presses it
        // closes it without importing, and a file chosen in it is imported.
        function test_8a_importDialog() {
            removeAllMedia()
            const image = Fixture.mediaFile("image")
            for (const dark of [true, false]) {
                Colors.dark = dark
                scene.vm.importMedia()
                tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
                let state = Fixture.fileDialogState()
                compare(state.filters, ["Images and videos", "Images", "Videos"])
                verify(state.buttons.indexOf("Import Media") >= 0, state.buttons)
                verify(state.buttons.indexOf("Cancel") >= 0, state.buttons)
                verify(state.upName.length > 0, "the up button is named")
                verify(Fixture.showFolderInFileDialog(Fixture.mediaFile("folder")))
                tryVerify(() => Fixture.fileDialogState().entries.indexOf("beach.png") >= 0, 5000,
                          String(Fixture.fileDialogState().entries))
                wait(200)
                verify(Fixture.saveFileDialogScreenshot("import-dialog-" + (dark ? "dark" : "light")))
                verify(Fixture.pressFileDialogButton("Cancel"))
                tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)
                compare(scene.vm.mediaSources.count, 0)
            }
            scene.vm.importMedia()
            tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
            verify(Fixture.chooseInFileDialog(image))
            tryCompare(scene.vm.mediaSources, "count", 1, 10000)
            compare(scene.vm.mediaSources.valueAt(0, "name"), "beach.png")
            // The modal dialog holds the window's input until it is gone.
            tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)
        }

        // A file name typed in the import dialog and Return imports it, and the name-completion
        // list goes with the dialog (it would hold the keyboard and the pointer over the window);
        // the list takes the dialog's colours; the detail columns read whole; the dialog holds
        // only its own window, so the tray menu still answers; the next import starts with an
        // empty name, so a second typed name imports too.
        function test_8c_typedImport() {
            removeAllMedia()
            const image = Fixture.mediaFile("image")
            const video = Fixture.mediaFile("video")
            // Made before the dialog lists the folder it is in (the last import's).
            const foldersOnly = Fixture.mediaFile("foldersOnly")
            const nameOf = url => String(url).substring(String(url).lastIndexOf("/") + 1)
            for (const dark of [true, false]) {
                Colors.dark = dark
                removeAllMedia()
                scene.vm.importMedia()
                tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
                // Columns sized in a folder of folders, then a folder of files.
                verify(Fixture.showFolderInFileDialog(foldersOnly))
                tryVerify(() => Fixture.fileDialogState().entries.indexOf("Holiday pictures") >= 0, 5000)
                wait(200)
                verify(Fixture.showFolderInFileDialog(Fixture.mediaFile("folder")))
                tryVerify(() => Fixture.fileDialogState().entries.indexOf("beach.png") >= 0, 5000)
                let around = Fixture.fileDialogSurroundings()
                verify(around.windowModal, "the dialog holds the whole application")
                verify(Fixture.anotherWindowTakesAClick(), "another window is blocked while the dialog is open")
                tryVerify(() => Fixture.fileDialogSurroundings().cutColumns === 0, 5000,
                          "columns (width/needed) " + Fixture.fileDialogSurroundings().columns)
                verify(Fixture.typeInFileDialog("bea", false))
                tryVerify(() => Fixture.fileDialogSurroundings().completionShown, 5000, "no completion list opened")
                verify(Fixture.saveFileDialogScreenshot("import-dialog-typing-" + (dark ? "dark" : "light")))
                around = Fixture.fileDialogSurroundings()
                if (dark)
                    verify(around.completionLightness < 100, "the completion list is light in the dark theme: " + around.completionLightness)
                else
                    verify(around.completionLightness > 160, "the completion list is dark in the light theme: " + around.completionLightness)
                verify(Fixture.typeInFileDialog("ch.png", true))
                tryCompare(scene.vm.mediaSources, "count", 1, 10000)
                tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)
                // A list that comes late comes when the folder does, or goes with the dialog.
                tryVerify(() => Fixture.fileDialogSettled(), 10000, "the closed dialog's folder never came in")
                verify(!Fixture.fileDialogSurroundings().completionShown, "the completion list outlived the dialog")

                scene.vm.importMedia()
                tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
                compare(Fixture.fileDialogSurroundings().name, "")
                verify(Fixture.typeInFileDialog(nameOf(video), true))
                tryCompare(scene.vm.mediaSources, "count", 2, 10000)
                tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)
                tryVerify(() => Fixture.fileDialogSettled(), 10000, "the closed dialog's folder never came in")
                verify(!Fixture.fileDialogSurroundings().completionShown, "the completion list outlived the dialog")
            }
            Colors.dark = true
            removeAllMedia()
        }

        // Each open of the import dialog starts on its name field, in the folder of the last
        // import (without one, not in the process's working folder), with the message shown; a
        // typed folder path leaves the accept button's text as it is.
        function test_8d_importDialogStartsAfresh() {
            removeAllMedia()
            const image = Fixture.mediaFile("image")
            const folder = String(Fixture.mediaFile("folder")).replace("file://", "")
            scene.vm.importMedia()
            tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
            let state = Fixture.fileDialogState()
            compare(state.focus, "fileNameEdit")
            compare(state.message, "Please choose a supported image or video file.")
            verify(state.folder !== Fixture.workingFolder(), state.folder)
            verify(Fixture.typeInFileDialog(folder + "/", false))
            state = Fixture.fileDialogState()
            verify(state.buttons.indexOf("Import Media") >= 0, state.buttons)
            verify(state.buttons.indexOf("Open") < 0, state.buttons)
            // The name typed on: the folder's file.
            verify(Fixture.typeInFileDialog(String(image).substring(String(image).lastIndexOf("/") + 1), true))
            tryCompare(scene.vm.mediaSources, "count", 1, 10000)
            tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)

            scene.vm.importMedia()
            tryVerify(() => Fixture.fileDialogState().title === "Import Media", 5000)
            state = Fixture.fileDialogState()
            compare(state.folder, folder)
            compare(state.focus, "fileNameEdit")
            verify(Fixture.pressFileDialogButton("Cancel"))
            tryVerify(() => Fixture.fileDialogState().title === undefined, 5000)
            removeAllMedia()
        }

        // A strip with more cards than room: its scroll bar shows and is named for screen
        // readers, and a plain (vertical) wheel scrolls it sideways.
        function test_8b_stripScrollBarAndWheel() {
            const windows = []
            for (let i = 0; i < 9; ++i)
                windows.push("Window " + i)
            Fixture.setSources(["Built-in Display"], windows)
            tryCompare(scene.vm.windows, "count", 9, 10000)
            showCategory(1)
            settle()
            const strip = findChild(findChild(picker, "windowSection"), "scroller")
            tryCompare(strip.scrollBar, "policy", ScrollBar.AlwaysOn)
            verify(strip.scrollBar.visible)
            compare(strip.scrollBar.Accessible.name, "Windows scroll bar")
            compare(strip.flickable.contentX, 0)
            // Another test's window on the shared display can take a synthetic wheel turn
            // now and then: turn again until one arrives.
            const turn = (dy, scrolled) => () => scrolled() || (mouseWheel(strip, strip.width / 2, strip.height / 2, 0, dy), scrolled())
            tryVerify(turn(-120, () => strip.flickable.contentX > 0))
            // Scrolled, the cards pass under the strip's rounded ends.
            for (const dark of [true, false]) {
                Colors.dark = dark
                settle()
                wait(300)  // the card's colour fades to the theme's
                verify(TestSupport.saveScreenshot(picker, "source-picker-windows-scrolled-" + (dark ? "dark" : "light")).length > 0)
            }
            Colors.dark = true
            const scrolled = strip.flickable.contentX
            tryVerify(turn(120, () => strip.flickable.contentX < scrolled))

            // With room for every card there is nothing to scroll to.
            Fixture.setSources(["Built-in Display"], ["Window 0"])
            tryCompare(scene.vm.windows, "count", 1, 10000)
            tryCompare(strip.scrollBar, "policy", ScrollBar.AlwaysOff)
            showCategory(0)
        }

        // The picker over the real test desktop (its screen and a window of another program) with
        // an imported image and video, in both themes.
        function test_9_screenshots() {
            verify(Fixture.scanDesktopWith("Ulvano test window"))
            tryVerify(() => scene.vm.windows.count > 0 && scene.vm.displays.count > 0, 10000)
            scene.vm.importMediaUrl(Fixture.mediaFile("image"))
            tryCompare(scene.vm.mediaSources, "count", 1, 10000)
            scene.vm.importMediaUrl(Fixture.mediaFile("video"))
            tryCompare(scene.vm.mediaSources, "count", 2, 10000)
            tryVerify(() => scene.vm.mediaSources.valueAt(0, "hasThumbnail")
                      && scene.vm.mediaSources.valueAt(1, "hasThumbnail"), 20000)
            for (const dark of [true, false]) {
                Colors.dark = dark
                const theme = dark ? "dark" : "light"
                for (const [index, name] of [[0, "displays"], [1, "windows"], [2, "media"]]) {
                    showCategory(index)
                    settle()
                    wait(300)
                    verify(TestSupport.saveScreenshot(scene, "source-picker-" + name + "-" + theme).length > 0)
                }
            }
            Colors.dark = true
        }
    }
}

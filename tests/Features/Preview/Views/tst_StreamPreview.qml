import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Ulvano.Style
import Ulvano.Preview
import Ulvano.Verdo
import Ulvano.Testing
import "../../Support/TextLayout.js" as TextLayout
import "../../Support/Layers.js" as Layers

Item {
    id: scene
    width: 1240
    height: 780
    Material.theme: Colors.dark ? Material.Dark : Material.Light

    Rectangle {
        anchors.fill: parent
        color: Colors.window
    }

    VerdoView {
        id: page
        anchors.fill: parent
        previewViewModel: Fixture.previewViewModel
        streamControlViewModel: Fixture.streamControlViewModel
    }

    // A bare surface for the pixel test: 400 × 200, so a 100 × 100 picture is fitted to
    // 200 × 200 in the middle with black bars at the sides.
    ZeroCopyNativePreviewView {
        id: bareSurface
        x: 0
        y: 0
        width: 400
        height: 200
        visible: false
        viewModel: Fixture.previewViewModel
    }

    // The bar and the readout are drawn over a plain window-coloured backdrop, as on the preview
    // card, so their screenshots show no texts of the page beneath.
    Rectangle {
        x: 0
        y: 390
        width: 700
        height: 390
        visible: bar.visible || overlay.visible
        color: Colors.window
    }

    VideoPlaybackControlBar {
        id: bar
        x: 20
        y: 700
        width: 600
        visible: false
        viewModel: Fixture.streamControlViewModel
    }

    PerformanceHUDOverlay {
        id: overlay
        x: 20
        y: 620
        visible: false
        viewModel: Fixture.previewViewModel
    }

    SignalSpy {
        id: seeks
        target: bar
        signalName: "seekRequested"
    }

    TestCase {
        id: test
        name: "StreamPreview"
        when: windowShown

        function settle() {
            scene.Window.window.update()
            waitForRendering(page)
        }
        function card() { return findChild(page, "streamPreview") }
        // Saves <name>-dark and <name>-light (with the fixture's suffix); the scene's Material
        // theme follows Colors.dark.
        function shootBothThemes(item, name) {
            for (const dark of [true, false]) {
                Colors.dark = dark
                wait(300)
                settle()
                verify(TestSupport.saveScreenshot(item, name + (dark ? "-dark" : "-light")
                                                  + Fixture.screenshotSuffix).length > 0)
            }
            Colors.dark = true
            settle()
        }

        function initTestCase() {
            settle()
        }

        function test_a_placeholderAndNeutralTitle() {
            compare(findChild(card(), "sourceTitle").text, "No source selected")
            compare(findChild(card(), "placeholderTitle").text, "No source selected")
            compare(findChild(card(), "placeholder").visible, true)
            compare(findChild(card(), "playbackBarLoader").active, false)
            verify(findChild(card(), "targetLine").text.indexOf(" \u00d7 ") > 0)
        }

        function test_b_viewportFitsTheTargetAspect() {
            const viewport = findChild(card(), "viewport")
            const frame = findChild(card(), "pictureFrame")
            const ratio = Fixture.streamControlViewModel.selectedResolutionWidth
                          / Fixture.streamControlViewModel.selectedResolutionHeight
            verify(frame.width <= viewport.width + 0.5 && frame.height <= viewport.height + 0.5)
            fuzzyCompare(frame.width / frame.height, ratio, 0.01)
            verify(Math.abs(frame.width - viewport.width) < 0.5 || Math.abs(frame.height - viewport.height) < 0.5)
            compare(PreviewFormatter.fitSize(0, 300, 1.5).width, 0)
        }

        function test_c_hudSwitch() {
            const hud = findChild(card(), "compactHUD")
            const button = findChild(card(), "hudButton")
            compare(button.Accessible.name, "Hide Viewport HUD")
            mouseClick(button)
            tryCompare(hud, "visible", false)
            compare(button.Accessible.name, "Show Viewport HUD")
            compare(findChild(card(), "hudSymbol").symbol, "gauge.with.needle")
            mouseClick(button)
            tryCompare(hud, "opacity", 1)
            compare(findChild(card(), "hudSymbol").symbol, "gauge.with.needle.fill")
        }

        function test_d_readoutTexts() {
            const hud = findChild(card(), "compactHUD")
            Fixture.setMetrics(59.7, 30, 12.25, 0, 180, 61)
            tryCompare(findChild(hud, "fpsValue"), "text", "59")
            compare(findChild(hud, "latencyValue").text, "30.0")
            compare(findChild(hud, "latencyValue").color, Colors.yellow)
            compare(findChild(hud, "bitrateValue").text, "12.2")
            compare(findChild(hud, "cpuValue").text, "180%")
            compare(findChild(hud, "cpuValue").color, Colors.red)
            compare(findChild(hud, "fpsDot").color, Colors.green)
            compare(findChild(hud, "dropSegment").visible, false)
            Fixture.setMetrics(45, 60, 8, 3, 10, 0)
            tryCompare(findChild(hud, "dropValue"), "text", "3")
            compare(findChild(hud, "dropSegment").visible, true)
            compare(findChild(hud, "fpsDot").color, Colors.yellow)
            compare(findChild(hud, "latencyValue").color, Colors.red)
            Fixture.resetStream()
            tryCompare(findChild(hud, "dropSegment"), "visible", false)
        }

        // A known picture, read back from a grab of the window: the alpha bytes are left at 0,
        // as a capture may, and the picture still shows opaque, fitted on black.
        function test_d2_fullReadout() {
            overlay.visible = true
            const value = name => findChild(findChild(overlay, name), "value").text
            const dot = name => findChild(findChild(overlay, name), "dot").color
            Fixture.setMetrics(59.7, 29.96, 12.25, 0, 50, 60)
            tryCompare(findChild(findChild(overlay, "fpsItem"), "value"), "text", "60")
            compare(value("latencyItem"), "30.0")
            compare(dot("latencyItem"), Colors.cyan)
            compare(value("bitrateItem"), "12.2")
            compare(dot("bitrateItem"), Colors.orange)
            compare(value("droppedItem"), "0")
            compare(dot("droppedItem"), Colors.grey)
            compare(value("cpuItem"), "50.0")
            compare(dot("cpuItem"), Colors.yellow)
            compare(value("gpuItem"), "60")
            compare(dot("gpuItem"), Colors.yellow)
            compare(dot("fpsItem"), Colors.green)
            Fixture.setMetrics(25, 60, 1, 2, 85, 85)
            tryCompare(findChild(findChild(overlay, "droppedItem"), "value"), "text", "2")
            compare(dot("fpsItem"), Colors.grey)
            compare(dot("latencyItem"), Colors.red)
            compare(dot("droppedItem"), Colors.red)
            compare(dot("cpuItem"), Colors.red)
            compare(dot("gpuItem"), Colors.red)
            settle()
            shootBothThemes(overlay, "full-readout")
            overlay.visible = false
            Fixture.resetStream()
        }

        // The card's surface has been drawn without a picture before its first one arrives: the
        // picture appears inside the card under either scene graph, not at the window's corner.
        function test_e0_firstPictureInsideItsCard() {
            const surface = findChild(card(), "previewSurface")
            verify(surface.width > 100 && surface.height > 100)
            settle()
            Fixture.pushPicture(160, 90, "#ff00ff", 255)
            tryCompare(surface, "pictureWidth", 160)
            settle()
            const middle = Qt.point(surface.width / 2, surface.height / 2)
            tryVerify(() => Qt.colorEqual(Fixture.grabbedColor(surface, middle), "#ff00ff"), 5000,
                      "middle of the card's picture " + Fixture.grabbedColor(surface, middle))
            const corner = Fixture.grabbedColor(page, Qt.point(4, 4))
            verify(!Qt.colorEqual(corner, "#ff00ff"), "the window's corner " + corner)
            Fixture.resetStream()
        }

        // The pipeline learns the size pictures are shown at, and that nobody sees them while the
        // window is minimised or hidden.
        function test_e1_surfaceSizeFollowsTheWindow() {
            const surface = findChild(card(), "previewSurface")
            const window = scene.Window.window
            const shown = Math.ceil(surface.width * surface.Screen.devicePixelRatio) + "x"
                          + Math.ceil(surface.height * surface.Screen.devicePixelRatio)
            tryVerify(() => Fixture.surfaceSize() === shown, 5000, "shown: " + Fixture.surfaceSize() + " not " + shown)
            window.showMinimized()
            tryVerify(() => Fixture.surfaceSize() === "0x0", 5000, "minimised: " + Fixture.surfaceSize())
            window.showNormal()
            tryVerify(() => Fixture.surfaceSize() === shown, 5000, "shown again: " + Fixture.surfaceSize())
            window.hide()
            tryVerify(() => Fixture.surfaceSize() === "0x0", 5000, "hidden: " + Fixture.surfaceSize())
            window.show()
            tryVerify(() => Fixture.surfaceSize() === shown, 5000, "shown again: " + Fixture.surfaceSize())
            settle()
        }

        function test_e_pixels() {
            bareSurface.visible = true
            Fixture.pushSplitPicture(100, 100, "#ff0000", "#00c000")
            tryCompare(bareSurface, "pictureWidth", 100)
            settle()
            tryVerify(() => Qt.colorEqual(Fixture.grabbedColor(bareSurface, Qt.point(150, 100)), "#ff0000"), 5000,
                      "left half " + Fixture.grabbedColor(bareSurface, Qt.point(150, 100)))
            const left = Fixture.grabbedColor(bareSurface, Qt.point(150, 100))
            const right = Fixture.grabbedColor(bareSurface, Qt.point(250, 100))
            const bar = Fixture.grabbedColor(bareSurface, Qt.point(50, 100))
            verify(Qt.colorEqual(left, "#ff0000"), "left half " + left)
            verify(Qt.colorEqual(right, "#00c000"), "right half " + right)
            verify(Qt.colorEqual(bar, "#000000"), "side bar " + bar)
            // A newer picture replaces it.
            Fixture.pushPicture(100, 50, "#2040ff", 0)
            tryCompare(bareSurface, "pictureHeight", 50)
            tryVerify(() => Qt.colorEqual(Fixture.grabbedColor(bareSurface, Qt.point(200, 100)), "#2040ff"), 5000)
            // 100 × 50 in 400 × 200 fills it: no bar left.
            verify(Qt.colorEqual(Fixture.grabbedColor(bareSurface, Qt.point(5, 100)), "#2040ff"))
            bareSurface.visible = false
            Fixture.resetStream()
        }

        // The picture's corners are rounded off with the backdrop, whatever the picture holds.
        function test_e2_pictureClippedToItsRadius() {
            Fixture.pushPicture(160, 90, "#ffffff", 255)
            const frame = findChild(card(), "pictureFrame")
            tryCompare(Fixture.previewViewModel, "isStreamingActive", true, 5000)
            settle()
            tryVerify(() => Qt.colorEqual(Fixture.grabbedColor(frame, Qt.point(frame.width / 2, frame.height / 2)),
                                          "#ffffff"), 5000)
            for (const corner of [Qt.point(1, 1), Qt.point(frame.width - 2, 1), Qt.point(1, frame.height - 2),
                                  Qt.point(frame.width - 2, frame.height - 2)]) {
                const color = Fixture.grabbedColor(frame, corner)
                verify(color.r < 0.3, "corner " + corner + " shows the picture: " + color)
            }
            Fixture.resetStream()
        }

        function test_f_blockedGuiHoldsFewPictures() {
            const most = Fixture.mostPicturesHeldWhileBlocked(120, 2000)
            verify(most <= 3, "pictures held at once: " + most)
        }

        function test_g_sliderSeeksOnlyForTheUser() {
            bar.visible = true
            settle()
            seeks.clear()
            const slider = findChild(bar, "positionSlider")
            Fixture.reportVideoProgress(0, 120, true)
            tryCompare(slider, "to", 120)
            for (let t = 1; t <= 30; ++t) {
                Fixture.reportVideoProgress(t * 0.1, 120, true)
            }
            tryCompare(slider, "value", 3)
            compare(seeks.count, 0)
            compare(findChild(bar, "positionText").text, "00:03")
            compare(findChild(bar, "durationText").text, "02:00")
            compare(findChild(bar, "playPauseButton").Accessible.name, "Pause Video")
            shootBothThemes(bar, "playback-bar")

            // Held: reports do not move the thumb; moving seeks; releasing does not seek again.
            const y = slider.height / 2
            mousePress(slider, slider.leftPadding + 2, y)
            tryCompare(slider, "pressed", true)
            const countAfterPress = seeks.count
            Fixture.reportVideoProgress(50, 120, true)
            wait(50)
            verify(Math.abs(slider.value - 50) > 1, "followed a report while held")
            compare(seeks.count, countAfterPress)
            mouseMove(slider, slider.width / 2, y)
            tryVerify(() => seeks.count > countAfterPress)
            const target = slider.value
            verify(Math.abs(target - 60) < 10, "moved to " + target)
            const countBeforeRelease = seeks.count
            mouseRelease(slider, slider.width / 2, y)
            compare(seeks.count, countBeforeRelease)
            compare(seeks.signalArguments[seeks.count - 1][0], target)

            // Released: reports move it again, still without seeking.
            Fixture.reportVideoProgress(7, 120, false)
            tryCompare(slider, "value", 7)
            compare(seeks.count, countBeforeRelease)
            compare(findChild(bar, "playPauseButton").Accessible.name, "Play Video")
            // Short or empty videos keep a range of 0 ... 1.
            Fixture.reportVideoProgress(0, 0, false)
            tryCompare(slider, "to", 1)
            compare(findChild(bar, "durationText").text, "00:00")
            compare(seeks.count, countBeforeRelease)
            bar.visible = false
        }

        // A screen reader speaks each change of the focused slider's value: focused, the slider
        // takes a playing video's position at most once a second, and at once again when the
        // focus leaves. The bound counts the seconds that passed, however slow the machine.
        function test_g2_focusedSliderFollowsPlaybackAtMostOnceASecond() {
            bar.visible = true
            settle()
            seeks.clear()
            const slider = findChild(bar, "positionSlider")
            Fixture.reportVideoProgress(0, 120, true)
            tryCompare(slider, "value", 0)
            let changes = 0
            const count = () => { ++changes }
            slider.valueChanged.connect(count)
            try {
                slider.forceActiveFocus(Qt.TabFocusReason)
                const started = Date.now()
                for (let t = 1; t <= 30; ++t)
                    Fixture.reportVideoProgress(t * 0.1, 120, true)
                tryCompare(slider, "value", 3, 5000)
                const seconds = (Date.now() - started) / 1000
                // Timers may fire a little early: 0.9 s for each second.
                verify(changes <= 1 + Math.floor(seconds / 0.9),
                       changes + " value changes in " + seconds.toFixed(2) + " s")
                compare(seeks.count, 0)

                // A key steps on from where the video is, not from where the thumb waits.
                Fixture.reportVideoProgress(10, 120, true)
                tryCompare(Fixture.streamControlViewModel, "videoCurrentTime", 10)
                keyClick(Qt.Key_Right)
                compare(seeks.count, 1)
                compare(seeks.signalArguments[0][0], 11)

                // Without the focus it follows every report.
                slider.focus = false
                bar.forceActiveFocus()
                Fixture.reportVideoProgress(20, 120, false)
                tryCompare(slider, "value", 20)
            } finally {
                slider.valueChanged.disconnect(count)
                bar.visible = false
            }
        }

        // An icon-only button shows its tool tip when the keyboard brings the focus to it, as
        // the pointer resting on it does, and hides it when the focus leaves.
        function test_g3_iconButtonsShowTheirToolTipOnKeyboardFocus_data() {
            return [
                { tag: "rewind", name: "stepBackButton", text: "Rewind 5 Seconds" },
                { tag: "play", name: "playPauseButton", text: "Play Video" },
                { tag: "forward", name: "stepForwardButton", text: "Fast Forward 5 Seconds" },
                { tag: "readout", name: "hudButton" }
            ]
        }
        function test_g3_iconButtonsShowTheirToolTipOnKeyboardFocus(data) {
            bar.visible = true
            Fixture.reportVideoProgress(1, 120, false)
            settle()
            try {
                const button = data.name === "hudButton" ? findChild(card(), "hudButton") : findChild(bar, data.name)
                const tip = button.ToolTip.toolTip
                tryCompare(tip, "visible", false)
                button.forceActiveFocus(Qt.TabFocusReason)
                tryCompare(tip, "visible", true)
                compare(tip.text, data.text ?? button.toolTip)
                bar.forceActiveFocus(Qt.TabFocusReason)
                tryCompare(tip, "visible", false)
            } finally {
                bar.visible = false
            }
        }

        function test_h_liveCaptureScreenshots() {
            Fixture.startLiveCapture()
            tryCompare(Fixture.previewViewModel, "isStreamingActive", true, 20000)
            const surface = findChild(card(), "previewSurface")
            tryVerify(() => surface.pictureWidth > 0, 20000)
            verify(findChild(card(), "sourceTitle").text !== "No source selected")
            Fixture.setMetrics(59.7, 18.4, 12.5, 0, 42, 12)
            shootBothThemes(page, "streaming-page")
        }

        // The bar as the page places it: a selected video brings it up through the card's
        // loader, working, and another source takes it away again.
        function test_i_playbackBarInThePage() {
            const loader = findChild(card(), "playbackBarLoader")
            const video = Fixture.videoClip()
            verify(video.toString().length > 0)
            Fixture.streamControlViewModel.importMediaUrl(video)
            tryCompare(Fixture.streamControlViewModel, "isSelectedSourceVideo", true, 10000)
            tryCompare(loader, "status", Loader.Ready)
            verify(loader.item !== null, "the loader made no bar")
            const placed = loader.item
            // Laid out across the card once the layout has settled.
            tryVerify(() => placed.visible && placed.height > 20 && placed.width > card().width / 2, 5000,
                      "bar " + placed.width + " x " + placed.height)
            const playPause = findChild(placed, "playPauseButton")
            verify(playPause !== null)
            Fixture.reportVideoProgress(1, 2, true)
            tryCompare(findChild(placed, "durationText"), "text", "00:02")
            compare(playPause.Accessible.name, "Pause Video")
            settle()
            shootBothThemes(page, "streaming-page-video")

            // Tab reaches the readout switch and every control of the bar; Return on the
            // switch acts as a click does.
            const hudButton = findChild(card(), "hudButton")
            const wanted = [hudButton, findChild(placed, "stepBackButton"), playPause,
                            findChild(placed, "stepForwardButton"), findChild(placed, "positionSlider")]
            hudButton.forceActiveFocus(Qt.TabFocusReason)
            const reached = []
            for (let i = 0; i < 8; ++i) {
                reached.push(page.Window.activeFocusItem)
                keyClick(Qt.Key_Tab)
            }
            for (const item of wanted)
                verify(reached.indexOf(item) >= 0, "Tab never reached " + item.objectName)
            hudButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(Fixture.previewViewModel.isHUDVisible, false)
            keyClick(Qt.Key_Space)
            compare(Fixture.previewViewModel.isHUDVisible, true)
            Fixture.streamControlViewModel.removeMediaSource(Fixture.streamControlViewModel.selectedSourceId)
            tryCompare(Fixture.streamControlViewModel, "isSelectedSourceVideo", false)
            tryCompare(loader, "item", null)
        }

        function nextFrame() {
            scene.Window.window.update()
            wait(30)
        }

        // The whole page as the window's detail column holds it, beside the sidebar at its
        // default and its widest, at the smallest and the default window size, with a readout
        // that shows drops: every text is read whole, but names, which carry it in a tool tip.
        // Drawn by the software scene graph, no control of the streaming page leans on a layer
        // effect that it would leave out.
        function test_i_nothingDrawsThroughALayerEffect() {
            if (GraphicsInfo.api !== GraphicsInfo.Software)
                skip("only the software scene graph leaves effects out")
            for (const dark of [true, false]) {
                Colors.dark = dark
                settle()
                const found = Layers.effectLayers(page)
                verify(found.length === 0, (dark ? "dark: " : "light: ") + found.join("; "))
            }
            Colors.dark = true
        }

        function test_i_textsReadWhole() {
            Fixture.setMetrics(119.7, 118.4, 48.5, 1234, 100, 100)
            for (const dark of [true, false]) {
                Colors.dark = dark
                for (const size of [{ width: 1120, height: 700 }, { width: 1240, height: 780 }]) {
                    for (const sidebar of [220, 260]) {
                        scene.width = size.width - sidebar
                        scene.height = size.height
                        const found = TextLayout.settledProblems(page, nextFrame)
                        verify(found.length === 0, size.width + "x" + size.height + " beside " + sidebar
                               + (dark ? " dark: " : " light: ") + found.join("; "))
                    }
                }
            }
            // Screenshots at the two sizes and maximised (a 1920 × 1080 screen).
            for (const dark of [true, false]) {
                Colors.dark = dark
                for (const size of [{ width: 1120, height: 700 }, { width: 1240, height: 780 },
                                    { width: 1920, height: 1050 }]) {
                    scene.width = size.width - 220
                    scene.height = size.height
                    wait(300)
                    settle()
                    verify(TestSupport.saveScreenshot(page, "streaming-page-" + size.width + (dark ? "-dark" : "-light")
                                                      + Fixture.screenshotSuffix).length > 0)
                }
            }
            Colors.dark = true
            scene.width = 1240
            scene.height = 780
        }
    }
}

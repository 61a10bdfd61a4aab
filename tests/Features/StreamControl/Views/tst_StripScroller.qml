import QtQuick
import QtTest
import Ulvano.StreamControl

// A strip's content ends at its rounded corners: what lies under a corner is the card the strip
// sits on. The software scene graph runs no shaders: there the strip keeps a square clip, and its
// content still shows.
Item {
    id: scene
    width: 400
    height: 200

    readonly property color cardColour: "#203040"
    readonly property color contentColour: "#e03020"

    Rectangle {
        anchors.fill: parent
        color: scene.cardColour
    }

    StripScroller {
        id: strip
        x: 40
        y: 40
        width: 300
        height: 100
        title: "Test"
        contentWidth: 900
        contentHeight: 100

        Rectangle {
            width: 900
            height: 100
            color: scene.contentColour
        }
    }

    // Cards the keyboard reaches, three times as wide together as the strip shows.
    StripScroller {
        id: cardStrip
        x: 40
        y: 150
        width: 300
        height: 40
        title: "Cards"
        contentWidth: cards.width
        contentHeight: 40

        Row {
            id: cards
            spacing: 12
            Repeater {
                model: 6
                delegate: Rectangle {
                    required property int index
                    objectName: "card" + index
                    width: 140
                    height: 40
                    activeFocusOnTab: true
                    color: activeFocus ? "#3060c0" : "#406080"
                }
            }
        }
    }

    TestCase {
        name: "StripScroller"
        when: windowShown

        function near(pixel, colour) {
            return Math.abs(pixel.r - colour.r) < 0.05 && Math.abs(pixel.g - colour.g) < 0.05
                    && Math.abs(pixel.b - colour.b) < 0.05
        }

        // Whatever takes the focus is scrolled into view, going on and coming back.
        function test_theFocusedCardIsScrolledIntoView() {
            const shown = card => {
                const at = card.mapToItem(cardStrip, 0, 0)
                return at.x >= 0 && at.x + card.width <= cardStrip.width
            }
            findChild(cards, "card0").forceActiveFocus(Qt.TabFocusReason)
            for (const [key, index] of [[Qt.Key_Tab, 1], [Qt.Key_Tab, 2], [Qt.Key_Tab, 3], [Qt.Key_Tab, 4],
                                        [Qt.Key_Tab, 5], [Qt.Key_Backtab, 4], [Qt.Key_Backtab, 3],
                                        [Qt.Key_Backtab, 2], [Qt.Key_Backtab, 1], [Qt.Key_Backtab, 0]]) {
                keyClick(key)
                const card = findChild(cards, "card" + index)
                verify(card.activeFocus, "the focus is not on card " + index)
                tryVerify(() => shown(card), 1000, "card " + index + " is out of view at " + card.mapToItem(cardStrip, 0, 0).x)
            }
        }

        function test_cornersShowTheCard() {
            scene.Window.window.update()
            waitForRendering(strip)
            const image = grabImage(scene)
            const left = strip.x
            const top = strip.y
            const right = strip.x + strip.width - 1
            const bottom = strip.y + strip.height - 1
            // Inside the corners' curve and along the edges the content shows; beyond the strip the card.
            for (const [x, y] of [[left + 8, top], [right, top + 8], [left + strip.width / 2, top + strip.height / 2],
                                  [left + 8, bottom - 20], [right - 8, top]])
                verify(near(image.pixel(x, y), scene.contentColour), "content at " + x + "," + y + ": " + image.pixel(x, y))
            for (const [x, y] of [[left - 1, top - 1], [right + 1, bottom + 1]])
                verify(near(image.pixel(x, y), scene.cardColour), "card at " + x + "," + y + ": " + image.pixel(x, y))
            if (strip.GraphicsInfo.shaderType === GraphicsInfo.RhiShader) {
                for (const [x, y] of [[left, top], [right, top], [left, bottom], [right, bottom], [left + 1, top + 1]])
                    verify(near(image.pixel(x, y), scene.cardColour), "card at corner " + x + "," + y + ": " + image.pixel(x, y))
            } else {
                // The top corners: the scroll bar lies along the bottom ones.
                for (const [x, y] of [[left, top], [right, top]])
                    verify(near(image.pixel(x, y), scene.contentColour), "content at corner " + x + "," + y + ": " + image.pixel(x, y))
            }
        }
    }
}

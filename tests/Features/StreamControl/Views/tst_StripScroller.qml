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

    TestCase {
        name: "StripScroller"
        when: windowShown

        function near(pixel, colour) {
            return Math.abs(pixel.r - colour.r) < 0.05 && Math.abs(pixel.g - colour.g) < 0.05
                    && Math.abs(pixel.b - colour.b) < 0.05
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

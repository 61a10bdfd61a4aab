import QtQuick
import QtQuick.Controls
import Ulvano.Style

// A horizontally scrolling strip of cards: its scroll bar is always shown and named for screen
// readers, and a plain (vertical) mouse wheel scrolls it sideways as a horizontal one does. It is
// clipped to a rounded rectangle of radius 8; the software scene graph, which runs no shaders,
// clips it square.
Item {
    id: strip

    // What the strip holds, for the scroll bar's accessible name.
    property string title
    property alias contentWidth: view.contentWidth
    property alias contentHeight: view.contentHeight
    default property alias content: view.contentData
    readonly property alias scrollBar: bar
    readonly property alias flickable: view.contentItem

    ScrollView {
        id: view
        objectName: "stripView"
        anchors.fill: parent
        clip: true
        layer.enabled: GraphicsInfo.shaderType === GraphicsInfo.RhiShader
        layer.effect: RoundedClip {
            radius: 8
        }
        ScrollBar.horizontal: ValueScrollBar {
            id: bar
            objectName: "stripScrollBar"
            parent: view
            x: view.leftPadding
            y: view.height - height
            width: view.availableWidth
            // Shown for as long as there is something to scroll to, not only while scrolling.
            policy: view.contentWidth > view.availableWidth ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            Accessible.name: strip.title + " scroll bar"
        }
        ScrollBar.vertical.policy: ScrollBar.AlwaysOff
    }

    // Above the cards for the wheel only: clicks and hovers reach the cards beneath.
    MouseArea {
        objectName: "stripWheelArea"
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            const flick = view.contentItem as Flickable
            const delta = wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0
                          ? (wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.pixelDelta.y)
                          : (wheel.angleDelta.x !== 0 ? wheel.angleDelta.x : wheel.angleDelta.y) / 120 * 48
            const farthest = Math.max(0, flick.contentWidth - flick.width)
            flick.contentX = Math.max(0, Math.min(farthest, flick.contentX - delta))
        }
    }
}

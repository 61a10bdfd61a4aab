import QtQuick
import QtQuick.Controls
import Ulvano.Input

// A scroll bar a screen reader can scroll. Qt's own lists Increase and Decrease twice and has no
// value its value interface can read or set, so it hides from the bus and the item below speaks
// for it: "value" within "minimumValue" ... "maximumValue" is the bar's position within
// 0 ... 1 - size, and its steps are the role's own Increase and Decrease.
ScrollBar {
    id: bar

    // The area this bar scrolls shows whatever takes the focus inside it: KeyboardUse does that
    // for every area once it exists, and every area of the screens has a bar like this one.
    readonly property bool revealsFocus: KeyboardUse !== null

    stepSize: 0.1
    Accessible.ignored: true

    // The scroll view's style makes bars of its own before a screen's bar replaces one, and
    // leaves them in place; with the other direction's bar, never shown where this one is used,
    // they would stand on the bus as nameless scroll bars, shown or not: hidden, and out of the
    // accessibility tree.
    Component.onCompleted: {
        const siblings = parent ? parent.children : []
        for (let i = 0; i < siblings.length; ++i) {
            const sibling = siblings[i]
            // A scroll bar by its properties: this Qt cannot test a QML type with instanceof.
            if (sibling !== bar && "policy" in sibling && "orientation" in sibling && "snapMode" in sibling) {
                sibling.visible = false
                sibling.Accessible.ignored = true
            }
        }
    }

    Item {
        objectName: "scrollBarStandIn"
        property alias value: bar.position
        readonly property real minimumValue: 0
        readonly property real maximumValue: Math.max(0, 1 - bar.size)
        readonly property real stepSize: bar.stepSize

        anchors.fill: parent
        Accessible.role: Accessible.ScrollBar
        Accessible.name: bar.Accessible.name
    }
}

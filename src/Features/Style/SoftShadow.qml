pragma ComponentBehavior: Bound

import QtQuick

// A drop shadow for a rounded shape, drawn as stacked outlines that fade across `blur` pixels
// around the shape's edge (Qt 6.4 offers no blur effect in the base modules). Place it behind
// the shape, filling the shape's bounds.
Item {
    id: root

    // The shape's corner radius.
    property real radius: 0
    // How many pixels the edge fades over.
    property int blur: 3
    // The shadow's opacity under the middle of the shape.
    property real shadowOpacity: 0.25
    property real offsetX: 0
    property real offsetY: 1

    readonly property int layers: Math.max(1, blur)
    // Each layer's alpha, so that all layers together reach shadowOpacity.
    readonly property real layerAlpha: 1 - Math.pow(1 - shadowOpacity, 1 / layers)

    Accessible.ignored: true

    Repeater {
        model: root.layers
        Rectangle {
            required property int index
            // From half the blur inside the edge to half the blur outside it.
            readonly property real spread: index + 1 - (root.layers + 1) / 2

            x: root.offsetX - spread
            y: root.offsetY - spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: Math.max(0, root.radius + spread)
            color: Qt.rgba(0, 0, 0, root.layerAlpha)
        }
    }
}

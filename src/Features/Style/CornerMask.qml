import QtQuick
import QtQuick.Shapes

// Rounds the corners of a square picture that lies on an opaque backdrop: it paints the four
// pieces outside the rounded corners in the backdrop's colour. (Qt 6.4's base modules have no
// rounded clip for an item that draws itself.) Lay it over the picture, filling it.
Item {
    id: mask

    property real radius: 8
    property color color: "black"

    Accessible.ignored: true

    Shape {
        anchors.fill: parent
        // The corners are tiny: the curve renderer's antialiasing is enough.
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: mask.color
            // Top left.
            startX: 0; startY: 0
            PathLine { x: mask.radius; y: 0 }
            PathArc { x: 0; y: mask.radius; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
            PathLine { x: 0; y: 0 }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: mask.color
            // Top right.
            startX: mask.width; startY: 0
            PathLine { x: mask.width; y: mask.radius }
            PathArc { x: mask.width - mask.radius; y: 0; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
            PathLine { x: mask.width; y: 0 }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: mask.color
            // Bottom right.
            startX: mask.width; startY: mask.height
            PathLine { x: mask.width - mask.radius; y: mask.height }
            PathArc { x: mask.width; y: mask.height - mask.radius; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
            PathLine { x: mask.width; y: mask.height }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: mask.color
            // Bottom left.
            startX: 0; startY: mask.height
            PathLine { x: 0; y: mask.height - mask.radius }
            PathArc { x: mask.radius; y: mask.height; radiusX: mask.radius; radiusY: mask.radius; direction: PathArc.Counterclockwise }
            PathLine { x: 0; y: mask.height }
        }
    }
}

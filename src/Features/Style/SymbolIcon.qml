import QtQuick
import QtQuick.Controls.impl

// One symbol of the icon map, tinted with `color`. `points` is the font size the designs
// give the symbol; the picture is drawn a little larger, as a glyph's ink is.
IconImage {
    id: root

    property string symbol
    property real points: 13

    source: Icons.source(symbol)
    color: Colors.primary
    sourceSize.width: Math.round(points * 1.15)
    sourceSize.height: Math.round(points * 1.15)
    fillMode: Image.PreserveAspectFit
    // Decorative: the control it sits in carries the accessible name.
    Accessible.ignored: true
}

import QtQuick
import QtQuick.Controls
import Ulvano.Style

// A scroll bar a screen reader can scroll: its value interface reads and writes "value" within
// "minimumValue" ... "maximumValue", which a scroll bar calls position and 0 ... 1 - size.
ScrollBar {
    id: bar

    property alias value: bar.position
    readonly property real minimumValue: 0
    readonly property real maximumValue: Math.max(0, 1 - size)

    stepSize: 0.1

    // The area this bar scrolls shows whatever takes the focus inside it: KeyboardUse does that
    // for every area once it exists, and every area of the screens has a bar like this one.
    readonly property bool revealsFocus: KeyboardUse !== null
}

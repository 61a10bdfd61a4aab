pragma Singleton
import QtQuick

// The palette of both themes in one place. `dark` follows the window's resolved Material theme
// (the application window binds it); every colour below follows `dark`.
QtObject {
    property bool dark: true

    // Surfaces.
    readonly property color window: dark ? "#2a2a2d" : "#ececee"
    readonly property color controlBackground: dark ? "#1c1c1f" : "#ffffff"

    // Text and foreground: `primary` and `secondary` are the label colours; `foreground` is the
    // opaque base the designs tint at low opacities (fills and outlines).
    readonly property color foreground: dark ? "#ffffff" : "#000000"
    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.88) : Qt.rgba(0, 0, 0, 0.86)
    // Secondary text reads at 4.5:1 or better on the window and on the cards in both themes.
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.58)

    // What a modal sheet lays over the window (ModalScrim).
    readonly property color scrim: dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0, 0, 0, 0.32)

    // The accent (also handed to Material, whose own default is pink).
    readonly property color accent: dark ? "#3d8df5" : "#1f6fe0"

    // Named colours.
    readonly property color blue: dark ? "#4a90f7" : "#2169e0"
    // The light green is dark enough to be read as text on white (and under white text).
    readonly property color green: dark ? "#3dcc63" : "#1e7f36"
    readonly property color yellow: dark ? "#f2c94c" : "#c99a06"
    readonly property color red: dark ? "#f2584f" : "#d8372e"
    readonly property color orange: dark ? "#f5a035" : "#e07a00"
    readonly property color cyan: dark ? "#55c8e6" : "#0e9ab8"
    readonly property color grey: dark ? "#8e8f95" : "#7b7c82"
    readonly property color white: "#ffffff"

    // A colour at an opacity, multiplying the opacity it already has.
    function alpha(c: color, opacity: real): color {
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }
}

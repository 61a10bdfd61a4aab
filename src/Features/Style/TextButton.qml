import QtQuick
import QtQuick.Controls

// A labelled button of the style, written as the screens write its label (the style would
// capitalise it), pressed by Space, Return, Enter and a screen reader as PressButton is.
Button {
    font.capitalization: Font.MixedCase

    function accessiblePressAction() {
        if (enabled)
            clicked()
    }
}

import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input

// A slider that shows a model's value and hands back the value the user chooses, however it was
// chosen: a drag, the keys, or a screen reader setting the value. The model's own changes move
// the thumb and hand nothing back, nor does the slider clamping a stored value into its range.
Slider {
    id: slider

    // The model's value; the thumb follows it, except while the user holds the thumb.
    property real modelValue
    // What PageUp and PageDown move (the arrow keys move by stepSize).
    property real pageStep: stepSize * 10
    // The range as a screen reader's value interface reads it.
    readonly property real minimumValue: from
    readonly property real maximumValue: to

    // Once for each value the user chooses.
    signal chosen(real value)

    property bool _following: true

    function _clamped(candidate: real): real {
        return Math.min(Math.max(candidate, from), to)
    }
    function _follow() {
        if (pressed)
            return
        _following = true
        value = _clamped(modelValue)
        _following = false
    }

    onModelValueChanged: _follow()
    onFromChanged: _follow()
    onToChanged: _follow()
    onPressedChanged: _follow()
    Component.onCompleted: _follow()
    onValueChanged: {
        if (!_following && Math.abs(value - _clamped(modelValue)) > 1e-9)
            chosen(value)
    }

    Keys.onPressed: event => {
        let target
        switch (event.key) {
        case Qt.Key_PageUp: target = value + pageStep; break
        case Qt.Key_PageDown: target = value - pageStep; break
        case Qt.Key_Home: target = from; break
        case Qt.Key_End: target = to; break
        default: return
        }
        value = _clamped(target)
        event.accepted = true
    }

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        radius: 7
        color: "transparent"
        border.width: 2
        border.color: Colors.accent
        visible: slider.visualFocus || slider.activeFocus && KeyboardUse.active
    }
}

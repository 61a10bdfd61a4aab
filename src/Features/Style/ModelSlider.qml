import QtQuick
import QtQuick.Controls
import Ulvano.Style

// A slider that shows a model's value and hands back the value the user chooses, however it was
// chosen: a drag, the keys, or a screen reader setting the value. The model's own changes move
// the thumb and hand nothing back, nor does the slider clamping a stored value into its range.
// A screen reader speaks every change of the focused slider's value: while it has the focus,
// the model's own changes (a play position moving on) reach it at most once a second.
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

    // A model change that waits for the next second while the slider has the focus.
    Timer {
        id: followLater
        interval: 1000
        onTriggered: slider._follow()
    }
    function _followNow() {
        followLater.stop()
        _follow()
    }

    onModelValueChanged: {
        if (!activeFocus)
            _followNow()
        else if (!followLater.running)
            followLater.start()
    }
    onFromChanged: _followNow()
    onToChanged: _followNow()
    onPressedChanged: _followNow()
    // The user carries on from where the model is, whether leaving or stepping with a key.
    onActiveFocusChanged: if (followLater.running) _followNow()
    Component.onCompleted: _follow()
    onValueChanged: {
        if (!_following && Math.abs(value - _clamped(modelValue)) > 1e-9)
            chosen(value)
    }

    Keys.onPressed: event => {
        if (followLater.running)
            _followNow()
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

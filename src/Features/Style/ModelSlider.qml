import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input

// A slider that shows a model's value and hands back the value the user chooses, however it was
// chosen: a drag, the keys, or a screen reader setting the value. The model's own changes move
// the thumb and hand nothing back, nor does the slider clamping a stored value into its range.
// A screen reader speaks every change of the focused slider's value: a slider whose model moves
// by itself (`paced`, a play position) takes the model's changes at most once a second while it
// has the focus.
Slider {
    id: slider

    // The model's value; the thumb follows it, except while the user holds the thumb.
    property real modelValue
    // What PageUp and PageDown move (the arrow keys move by stepSize).
    property real pageStep: stepSize * 10
    // The range as a screen reader's value interface reads it.
    readonly property real minimumValue: from
    readonly property real maximumValue: to

    // The model moves by itself, many times a second.
    property bool paced: false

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

    // While the slider has the focus it follows the model at once, then, once the model has
    // moved it, waits out the rest of the second for the next change, which it takes in its
    // latest state. The model taking up the user's own choice moves nothing and waits for nothing.
    property real _movedAt: -1000
    Timer {
        id: followLater
        onTriggered: slider._followNow()
    }
    function _followNow() {
        followLater.stop()
        const before = value
        _follow()
        if (activeFocus && value !== before)
            _movedAt = Date.now()
    }

    onModelValueChanged: {
        const waited = Date.now() - _movedAt
        if (!paced || !activeFocus || waited >= 1000) {
            _followNow()
        } else if (!followLater.running) {
            followLater.interval = 1000 - waited
            followLater.start()
        }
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

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input
import QtQuick.Layouts

// A row of equal segments of which one is chosen. Reports the user's choice through
// `activated`; `currentIndex` follows whatever the screen binds it to.
Rectangle {
    id: root

    // Each element: { text: string, symbol: string (may be empty) }.
    property var segments: []
    property int currentIndex: -1
    property string accessibleLabel
    // What a screen reader meets in each segment: a page tab where the segments switch what is
    // shown below them; a radio button where they choose a setting, so that it hears which one
    // is in use (a page tab says only its name).
    property int segmentRole: Accessible.PageTab

    signal activated(int index)

    // One Tab stop, as a desktop's tab bar or radio group is: the chosen segment (the first
    // while none is) takes the Tab; the arrow keys, Home and End choose the segment beside it
    // and take the focus there.
    readonly property int tabStop: currentIndex >= 0 && currentIndex < segments.length ? currentIndex : 0
    function chooseByKey(index: int) {
        const segment = repeater.itemAt(index)
        if (!segment || index === currentIndex)
            return
        // A page tab takes the focus first: a screen reader speaks the tab it moves to, not the
        // one it leaves. A radio button is chosen first: a screen reader speaks its state as the
        // focus comes, and would hear the one the arrow chose as not chosen.
        if (segmentRole !== Accessible.RadioButton)
            segment.forceActiveFocus(Qt.TabFocusReason)
        root.activated(index)
        segment.forceActiveFocus(Qt.TabFocusReason)
    }

    // The segments are equal, so the widest label sets the widths: with the symbols, and the
    // least width that still shows every label whole (a narrower picker drops the symbols).
    readonly property real widestLabel: {
        let widest = 0
        for (let i = 0; i < repeater.count; ++i) {
            const segment = repeater.itemAt(i)
            if (segment)
                widest = Math.max(widest, segment.labelWidth)
        }
        return widest
    }
    readonly property bool hasSymbols: segments.some(segment => (segment.symbol || "").length > 0)
    readonly property real symbolRoom: hasSymbols ? Math.round(11 * 1.15) + 4 : 0
    readonly property real compactWidth: segments.length * (widestLabel + 8 + 4) + 2 * (segments.length + 1)
    readonly property real fullWidth: compactWidth + segments.length * symbolRoom
    // Decided after the layout pass that set the width: showing or hiding the symbols changes
    // the segments' own layouts, which must not happen while they are being arranged.
    property bool showsSymbols: true
    onWidthChanged: symbolDecision.restart()
    onFullWidthChanged: symbolDecision.restart()

    Timer {
        id: symbolDecision
        interval: 0
        onTriggered: root.showsSymbols = root.width >= root.fullWidth - 0.5
    }

    implicitHeight: 28
    implicitWidth: Math.max(240, fullWidth)
    radius: 7
    color: Colors.alpha(Colors.foreground, 0.06)

    Accessible.role: segmentRole === Accessible.PageTab ? Accessible.PageTabList : Accessible.Grouping
    Accessible.name: accessibleLabel

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            id: repeater
            // By count: new texts (the counts in them) change the segments in place instead of
            // rebuilding them while the row may be laying them out.
            model: root.segments.length
            delegate: AbstractButton {
                id: segment

                readonly property var modelData: root.segments[index] || ({})
                required property int index
                readonly property bool chosen: index === root.currentIndex

                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                readonly property font labelFont: chosen ? Fonts.semibold(11) : Fonts.medium(11)
                readonly property real labelWidth: Math.ceil(labelMetrics.advanceWidth)
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                // Set itself: this Qt keeps a control's Tab stop when its focus policy changes. The
                // focused segment stays one until the focus leaves it (Qt refuses the change meanwhile).
                activeFocusOnTab: index === root.tabStop || activeFocus
                checkable: false
                Keys.onPressed: event => {
                    const last = root.segments.length - 1
                    let target = -1
                    switch (event.key) {
                    case Qt.Key_Left: target = Math.max(0, index - 1); break
                    case Qt.Key_Right: target = Math.min(last, index + 1); break
                    case Qt.Key_Home: target = 0; break
                    case Qt.Key_End: target = last; break
                    default: return
                    }
                    root.chooseByKey(target)
                    event.accepted = true
                }
                Accessible.onPressAction: if (enabled) clicked()
                text: modelData.text || ""

                // The segment itself is what a screen reader meets and follows, in the picker's
                // segment role (this Qt would show its built-in role, push button: see
                // Features/Input/SpokenRole.h).
                readonly property int accessibleRole: root.segmentRole
                readonly property bool accessibleChecked: chosen
                Accessible.role: accessibleRole
                Accessible.name: text
                Accessible.selectable: true
                Accessible.selected: chosen
                Accessible.checkable: accessibleRole === Accessible.RadioButton
                // Follows accessibleChecked, so that the change it announces reads the new state.
                Accessible.checked: accessibleRole === Accessible.RadioButton && accessibleChecked

                onClicked: root.activated(index)

                TextMetrics {
                    id: labelMetrics
                    font: segment.labelFont
                    text: segment.text
                }

                background: Rectangle {
                    radius: 5
                    color: segment.chosen ? Colors.accent
                                          : segment.hovered ? Colors.alpha(Colors.foreground, 0.06) : "transparent"
                    border.width: (segment.visualFocus || segment.activeFocus && KeyboardUse.active) ? 2 : 0
                    // The chosen segment is filled with the accent: its ring takes the text colour.
                    border.color: segment.chosen ? Colors.primary : Colors.accent
                }
                contentItem: RowLayout {
                    spacing: 4
                    Item {
                        Layout.fillWidth: true
                    }
                    SymbolIcon {
                        visible: symbol.length > 0 && root.showsSymbols
                        symbol: segment.modelData.symbol || ""
                        points: 11
                        color: segment.chosen ? Colors.white : Colors.secondary
                    }
                    PlainText {
                        text: segment.text
                        font: segment.labelFont
                        color: segment.chosen ? Colors.white : Colors.primary
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}

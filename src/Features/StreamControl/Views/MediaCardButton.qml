import QtQuick
import QtQuick.Controls
import Ulvano.Style

// The small round rotate and delete buttons on a media card. A click on one runs only its own
// action: the button takes the press, so the card under it is never clicked as well.
PressButton {
    id: button

    property string symbol
    property real points: 10
    // Tint while the pointer is on this button.
    property color hoverColor: Colors.accent
    // The card is hovered or selected: plain secondary instead of faded.
    property bool emphasized
    readonly property color tint: hovered ? hoverColor
                                          : emphasized ? Colors.secondary : Colors.alpha(Colors.secondary, 0.7)

    // The media the button acts on: a screen reader names it with the action, since every card
    // has the same two buttons.
    property string subject

    width: 20
    height: 20
    Accessible.name: subject.length > 0 ? text + " " + subject : text
    hint: text
    ToolTip.delay: 800

    background: Item {
        // The shadow: black at 0.25, blurred over 3, 1 down.
        SoftShadow {
            objectName: "buttonShadow"
            width: 20
            height: 20
            radius: 10
            blur: 3
            shadowOpacity: 0.25
            offsetY: 1
        }
        Rectangle {
            width: 20
            height: 20
            radius: 10
            color: Colors.window
            border.width: button.keyboardFocused ? 2 : 0
            border.color: Colors.accent
        }
    }
    contentItem: Item {
        SymbolIcon {
            objectName: "symbol"
            anchors.centerIn: parent
            symbol: button.symbol
            points: button.points
            color: button.tint
        }
    }
}

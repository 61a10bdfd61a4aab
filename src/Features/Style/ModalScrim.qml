import QtQuick

// What a modal sheet lays over the window, fading with it. Material's own dim is a light wash
// in both themes, which turns a dark window pale grey.
Rectangle {
    color: Colors.scrim
    Behavior on opacity {
        NumberAnimation { duration: 150 }
    }
}

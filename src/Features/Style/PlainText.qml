import QtQuick

// Text that never interprets markup: names, titles, file names and messages from outside
// are shown exactly as they are.
Text {
    textFormat: Text.PlainText
    color: Colors.primary
    font: Fonts.body
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

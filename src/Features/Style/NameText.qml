import QtQuick
import QtQuick.Controls

// A name the user or another program gave (a device, a window, a file): one line, cut in the
// middle when too long so that both its start and its end stay readable; the whole name is in
// the tool tip and the accessible description.
PlainText {
    id: root

    // Its tool tip shows: a tool tip of what holds the name waits meanwhile, one tip at a time.
    readonly property bool showsWholeText: root.truncated && hover.hovered

    maximumLineCount: 1
    elide: Text.ElideMiddle
    Accessible.description: text

    HoverHandler {
        id: hover
    }
    // The attached tool tip holds the text; a plain one shows it, since the style's would read
    // markup in a name.
    ToolTip.text: root.text
    PlainToolTip {
        objectName: "nameToolTip"
        visible: root.showsWholeText
        delay: 600
        text: root.ToolTip.text
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A tool tip that shows its text as written: the style's own reads markup in it, so a name from
// outside (a window's title, a file's name) holding tags would come out formatted, not whole.
ToolTip {
    id: tip

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.Material.foreground
    }
}

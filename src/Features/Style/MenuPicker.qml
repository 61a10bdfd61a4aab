pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ulvano.Style
import Ulvano.Input
import QtQuick.Layouts
import QtQml.Models

// A pop-up menu button with dividers (Material's ComboBox has none). It shows the entry whose
// key is `currentKey`, or `fallbackText` when no entry carries that key (a choice that is no
// longer offered keeps its name), and reports the user's choice through `activated`.
AbstractButton {
    id: root

    // Each element: { key: string, text: string, symbol: string } or { divider: true }.
    property var entries: []
    property string currentKey
    property string fallbackText
    property string fallbackSymbol
    // What a screen reader calls the menu (the designs hide the picker's own label).
    property string accessibleLabel
    // What the setting does, heard after the chosen entry (the text beside the picker says it).
    property string accessibleExplanation
    // The chosen entry's symbol beside its text; a narrow menu leaves the room to the text
    // (the open menu shows every symbol).
    property bool showsSymbol: true
    // Lines the chosen entry's text may take before it is cut (the tool tip then shows it
    // whole). The height follows this number, not the text: a height that followed the
    // wrapped text would feed back into the layout that sets the width.
    property int maximumLines: 1

    readonly property var currentEntry: entryFor(currentKey)
    readonly property string currentText: currentEntry ? currentEntry.text : fallbackText
    readonly property string currentSymbol: currentEntry ? (currentEntry.symbol || "") : fallbackSymbol
    readonly property alias menu: popupMenu

    signal activated(string key)

    function entryFor(key: string): var {
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i]
            if (!entry.divider && entry.key === key)
                return entry
        }
        return null
    }

    implicitHeight: maximumLines > 1 ? Math.ceil(metrics.lineSpacing * maximumLines) + 8 : 28
    implicitWidth: 200
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    // The chosen text does not fit its lines (set by the label).
    property bool textCut: false

    // The attached tool tip holds the text; a plain one shows it, since the style's would read
    // markup in a window's title.
    ToolTip.text: currentText
    PlainToolTip {
        objectName: "menuToolTip"
        visible: root.hovered && root.textCut && !popupMenu.visible
        delay: 600
        text: root.ToolTip.text
    }

    // The picker itself is what a screen reader meets and follows, as a combo box (this Qt would
    // show its built-in role, push button: see Features/Input/SpokenRole.h).
    readonly property int accessibleRole: Accessible.ComboBox
    Accessible.role: accessibleRole
    Accessible.name: accessibleLabel.length > 0 ? accessibleLabel : currentText
    Accessible.description: accessibleExplanation.length > 0 ? currentText + ". " + accessibleExplanation : currentText
    // A combo box's role lists no press of its own: this is the one "Press", which opens the menu.
    Accessible.onPressAction: if (root.enabled) root.clicked()

    onClicked: {
        // As wide as the widest entry (the menu's list does not measure its entries itself).
        let widest = root.width
        for (let i = 0; i < popupMenu.count; ++i)
            widest = Math.max(widest, popupMenu.itemAt(i).implicitWidth + popupMenu.leftPadding + popupMenu.rightPadding)
        popupMenu.width = widest
        popupMenu.y = root.height + 2
        popupMenu.open()
    }

    background: Rectangle {
        radius: 6
        color: root.down ? Colors.alpha(Colors.foreground, 0.08) : Colors.controlBackground
        border.width: (root.visualFocus || root.activeFocus && KeyboardUse.active) ? 2 : 1
        border.color: (root.visualFocus || root.activeFocus && KeyboardUse.active) ? Colors.accent
                                       : Colors.alpha(Colors.foreground, root.hovered ? 0.22 : 0.14)
    }

    contentItem: RowLayout {
        spacing: 6
        SymbolIcon {
            Layout.leftMargin: 8
            visible: root.showsSymbol && root.currentSymbol.length > 0
            symbol: root.currentSymbol
            points: 12
            color: Colors.secondary
        }
        // A text too long for its lines (a window's title) is cut at the end and shown whole
        // in the tool tip and the accessible description.
        PlainText {
            objectName: "menuLabel"
            Layout.fillWidth: true
            Layout.leftMargin: root.showsSymbol && root.currentSymbol.length > 0 ? 0 : 8
            text: root.currentText
            font: metrics.font
            wrapMode: root.maximumLines > 1 ? Text.Wrap : Text.NoWrap
            maximumLineCount: root.maximumLines
            onTruncatedChanged: root.textCut = truncated
        }
        SymbolIcon {
            Layout.rightMargin: 8
            symbol: "chevron.down"
            points: 10
            color: Colors.secondary
        }
    }

    FontMetrics {
        id: metrics
        font: Fonts.callout
    }

    Menu {
        id: popupMenu

        // What a screen reader calls the open menu: the picker's name, given to the popup's
        // own item, which the menu's title does not name.
        Component.onCompleted: popupMenu.contentItem.parent.Accessible.name = Qt.binding(() => root.Accessible.name)

        // The focus comes back to the picker once an entry is chosen or the menu is left, so
        // the keyboard carries on from where it was (with its ring, if the keyboard chose).
        onClosed: if (root.enabled && root.visible) root.forceActiveFocus(Qt.PopupFocusReason)
        // Opens on the chosen entry (or the first), so the arrow keys move on from there.
        onOpened: {
            let start = -1
            for (let i = 0; i < root.entries.length && start < 0; ++i) {
                const entry = root.entries[i]
                if (!entry.divider && (entry.key === root.currentKey || !root.currentEntry))
                    start = i
            }
            popupMenu.currentIndex = start
        }

        // The style's list, with its scroll indicator (a picture, not a control) kept off the
        // accessibility bus, where it stood as a nameless element of no known role.
        contentItem: ListView {
            implicitHeight: contentHeight
            model: popupMenu.contentModel
            interactive: Window.window ? contentHeight + popupMenu.topPadding + popupMenu.bottomPadding > Window.window.height
                                       : false
            clip: true
            currentIndex: popupMenu.currentIndex
            ScrollIndicator.vertical: ScrollIndicator {
                Accessible.ignored: true
            }
            // Home and End move to the first and last entry, as a desktop's menus do (the menu
            // itself moves only with the arrow keys). The entry's focus tells a screen reader.
            Keys.onPressed: event => {
                if (event.key !== Qt.Key_Home && event.key !== Qt.Key_End)
                    return
                const step = event.key === Qt.Key_Home ? 1 : -1
                for (let i = step > 0 ? 0 : popupMenu.count - 1; i >= 0 && i < popupMenu.count; i += step) {
                    const entry = popupMenu.itemAt(i)
                    if (entry && entry.enabled) {
                        popupMenu.currentIndex = i
                        break
                    }
                }
                event.accepted = true
            }
        }

        // The palette's surface, whatever theme the surrounding window gives Material.
        background: Rectangle {
            implicitWidth: 200
            radius: 6
            color: Colors.controlBackground
            border.width: 1
            border.color: Colors.alpha(Colors.foreground, 0.12)
        }

        Instantiator {
            model: root.entries
            delegate: MenuItem {
                id: item

                required property var modelData
                readonly property bool isDivider: modelData.divider === true
                readonly property bool isCurrent: !isDivider && modelData.key === root.currentKey

                // A divider stands in the menu as the separator it carries; this item only
                // keeps its place among the entries.
                readonly property MenuSeparator separator: isDivider ? separatorComponent.createObject(null) as MenuSeparator : null

                text: isDivider ? "" : modelData.text
                enabled: !isDivider
                implicitHeight: 32
                // The button's own checked state is what reaches a screen reader (Accessible.checked
                // is overwritten with it): the current entry is checked, and stays so when chosen again.
                checkable: !isDivider
                checked: isCurrent
                onToggled: checked = Qt.binding(() => item.isCurrent)
                indicator: null
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()

                background: Rectangle {
                    color: item.highlighted && !item.isDivider ? Colors.alpha(Colors.accent, 0.16)
                                                               : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    SymbolIcon {
                        symbol: item.isDivider ? "" : (item.modelData.symbol || "")
                        visible: !item.isDivider && symbol.length > 0
                        points: 12
                        color: Colors.secondary
                    }
                    PlainText {
                        visible: !item.isDivider
                        Layout.fillWidth: true
                        text: item.text
                        font: item.isCurrent ? Fonts.semibold(12) : Fonts.callout
                    }
                    SymbolIcon {
                        symbol: "checkmark"
                        visible: item.isCurrent
                        points: 11
                        color: Colors.accent
                    }
                }
            }
            onObjectAdded: (index, object) => {
                const item = object as MenuItem
                const entry = root.entries[index]
                if (!entry.divider)
                    item.triggered.connect(() => root.activated(entry.key))
                popupMenu.insertItem(index, item.separator ?? item)
            }
            onObjectRemoved: (index, object) => {
                const item = object as MenuItem
                popupMenu.removeItem(item.separator ?? item)
                if (item.separator)
                    item.separator.destroy()
            }
        }
    }

    Component {
        id: separatorComponent
        MenuSeparator {
            Accessible.role: Accessible.Separator
            enabled: false
            topPadding: 4
            bottomPadding: 4
            contentItem: Rectangle {
                implicitHeight: 1
                color: Colors.alpha(Colors.foreground, 0.15)
            }
        }
    }
}

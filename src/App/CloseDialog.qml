import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style

// Asks what closing the main window should do. Escape and "Cancel" answer "Cancel", which
// stores nothing even with the box ticked.
Dialog {
    id: dialog

    // 0 "Minimize to Tray", 1 "Quit Program", 2 "Cancel".
    signal answered(int choice, bool remember)

    property int choice: 2

    function ask() {
        remember.checked = false
        choice = 2
        open()
        // With its ring: the keyboard starts on the default button.
        minimizeButton.forceActiveFocus(Qt.TabFocusReason)
    }

    title: "Close Yoxel Verdo"
    modal: true
    closePolicy: Popup.CloseOnEscape
    // Popups live in the window's overlay, outside the pages: the theme and the dim are set here.
    Material.theme: Colors.dark ? Material.Dark : Material.Light
    Material.accent: Colors.accent
    Overlay.modal: ModalScrim {}
    width: 460

    // Material lifts the dialog through an elevation layer, which the software scene graph leaves
    // out (the body went see-through): a plain surface with an edge instead.
    background: Rectangle {
        radius: 2
        color: dialog.Material.dialogColor
        border.width: 1
        border.color: Colors.alpha(Colors.foreground, 0.18)
    }

    // Answered as the dialog starts to hide, not when its fade ends: a close request made
    // during the fade must open it again rather than fall on a dialog that is going away.
    onAboutToHide: answered(choice, remember.checked)

    ColumnLayout {
        // Return on the check box answers with the default button, as Return anywhere in a
        // dialog does; Space alone toggles the box (KeyboardUse).
        readonly property Item defaultButton: minimizeButton

        anchors.fill: parent
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: "Choose what happens when closing the main window:"
            wrapMode: Text.Wrap
        }
        CheckBox {
            id: remember
            objectName: "rememberBox"
            text: "Remember my choice and don't ask again"
            FocusRing {
                control: remember
            }
        }
    }

    footer: DialogButtonBox {
        // The box tints its buttons' labels with the accent, which reads poorly on their fill.
        Material.foreground: Colors.primary
        // A row of buttons, which this Qt reports as a page tab list: only its buttons are shown
        // to screen readers.
        Accessible.ignored: true
        TextButton {
            id: minimizeButton
            background: ButtonFace {
                control: minimizeButton
            }
            text: "Minimize to Tray"
            highlighted: true
            onClicked: { dialog.choice = 0; dialog.close() }
            FocusRing {
                control: minimizeButton
            }
        }
        TextButton {
            id: quitButton
            background: ButtonFace {
                control: quitButton
            }
            text: "Quit Program"
            onClicked: { dialog.choice = 1; dialog.close() }
            FocusRing {
                control: quitButton
            }
        }
        TextButton {
            id: cancelButton
            background: ButtonFace {
                control: cancelButton
            }
            text: "Cancel"
            onClicked: { dialog.choice = 2; dialog.close() }
            FocusRing {
                control: cancelButton
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style

// Explains why screen capture does not work in this session and how to get it: capture and
// touch input go through the X server, which a Wayland session keeps from other clients, so the
// user has to log in to an X11 session. There is nothing to grant and a relaunch inside the same
// session cannot help, so the sheet offers no settings link and no relaunch. While open it checks
// once a second and whenever the application comes to the front; when capture starts to work it
// shows its granted look and tells its presenter once, through `dismiss`.
// A dialog, so that a screen reader meets one dialog named by its title; the sheet draws its
// own title.
Dialog {
    id: sheet

    // Whether capture works: the presenter answers each permissionCheckRequested by setting it.
    property bool hasPermission: false
    property int checkInterval: 1000

    // The sheet closed itself, or capture started to work: the presenter rescans the sources.
    signal dismiss()
    // Asks the presenter to set hasPermission from a fresh check.
    signal permissionCheckRequested()

    title: titleText.text
    header: null
    footer: null
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    // Popups live in the window's overlay, outside the pages: the theme and the dim are set here.
    Material.theme: Colors.dark ? Material.Dark : Material.Light
    Material.accent: Colors.accent
    Overlay.modal: ModalScrim {}
    padding: 0
    topPadding: 0
    bottomPadding: 0
    width: 540
    // Never shorter than its content, which larger fonts may make taller.
    height: Math.max(hasPermission ? 380 : 540, sheetLayout.implicitHeight)
    Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

    function checkPermissionStatus() {
        sheet.permissionCheckRequested()
    }
    // Told once per change to granted, not on every check that finds it.
    onHasPermissionChanged: if (hasPermission && opened) sheet.dismiss()
    function closeSheet() {
        sheet.close()
        sheet.dismiss()
    }

    onOpened: {
        checkPermissionStatus()
        checkTimer.restart()
    }
    onClosed: checkTimer.stop()
    // Escape closes through the close policy and tells the presenter as "Later" does.
    property bool closingByButton: false
    onAboutToHide: if (!closingByButton) sheet.dismiss()

    Timer {
        id: checkTimer
        objectName: "checkTimer"
        interval: sheet.checkInterval
        repeat: true
        onTriggered: sheet.checkPermissionStatus()
    }

    background: Rectangle {
        radius: 12
        color: Colors.controlBackground
        border.width: 1
        border.color: Colors.alpha(Colors.foreground, 0.12)
    }

    ColumnLayout {
        id: sheetLayout
        anchors.fill: parent
        spacing: 0
        // Coming back to the application (after logging in elsewhere, say) checks at once.
        readonly property bool windowActive: Window.active
        onWindowActiveChanged: if (windowActive && sheet.opened) sheet.checkPermissionStatus()
        // Return reaches the default button, "Get Started" on the granted look, wherever the focus
        // is in the sheet; a focused button takes its own Return first.
        Keys.onReturnPressed: if (sheet.hasPermission) getStartedButton.clicked()
        Keys.onEnterPressed: if (sheet.hasPermission) getStartedButton.clicked()

        // Header.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                width: 64
                height: 64
                radius: 32
                color: Colors.alpha(sheet.hasPermission ? Colors.green : Colors.accent, 0.12)
                SymbolIcon {
                    objectName: "badgeSymbol"
                    anchors.centerIn: parent
                    symbol: sheet.hasPermission ? "checkmark.seal.fill" : "display.trianglebadge.exclamationmark"
                    points: 32
                    color: sheet.hasPermission ? Colors.green : Colors.accent
                }
            }
            PlainText {
                id: titleText
                objectName: "titleText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.hasPermission ? "Permission Granted" : "Screen Capture Needs an X11 Session"
                font: Fonts.bold(18)
                Accessible.role: Accessible.Heading
            }
            PlainText {
                objectName: "messageText"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: sheet.hasPermission
                      ? "Screen capture is active. You can now stream to any connected device."
                      : "YoxelVerdo captures your display or selected windows and turns touches into clicks "
                        + "through the X server. This Wayland session does not allow that."
                font: Fonts.regular(12)
                color: Colors.secondary
            }
        }

        // Privacy card.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 16
            implicitHeight: privacy.implicitHeight + 28
            radius: 10
            color: Colors.alpha(Colors.green, 0.06)
            border.width: 1
            border.color: Colors.alpha(Colors.green, 0.25)
            ColumnLayout {
                id: privacy
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                RowLayout {
                    spacing: 8
                    SymbolIcon {
                        symbol: "lock.shield.fill"
                        points: 14
                        color: Colors.green
                    }
                    PlainText {
                        text: "100% Local & On-Device Processing"
                        font: Fonts.bold(12)
                    }
                }
                PlainText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                    lineHeight: 1.15
                    text: "Screen capture is the fundamental core feature of YoxelVerdo. All video frames are "
                          + "captured directly from the X server and sent strictly over your physical USB cable "
                          + "or local network.\n\nYour display content is NEVER saved to disk, NEVER uploaded "
                          + "to the cloud, and NEVER transmitted over the Internet."
                    font: Fonts.regular(11)
                    color: Colors.secondary
                }
            }
        }

        // Steps.
        ColumnLayout {
            objectName: "steps"
            visible: !sheet.hasPermission
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 16
            spacing: 10
            Repeater {
                model: [
                    { number: "1", title: "Log Out",
                      text: "Save your work and log out of the current Wayland session." },
                    { number: "2", title: "Choose an X11 Session",
                      text: "At the login screen, pick the session marked \"Xorg\" or \"X11\" (for example "
                            + "\"GNOME on Xorg\", often behind the gear button) before you sign in." },
                    { number: "3", title: "Start YoxelVerdo Again",
                      text: "Open the application in the new session. Screen capture and touch input then "
                            + "work without any further permission." }
                ]
                delegate: RowLayout {
                    id: step
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 22
                        height: 22
                        radius: 11
                        color: Colors.alpha(Colors.foreground, 0.08)
                        PlainText {
                            anchors.centerIn: parent
                            text: step.modelData.number
                            font: Fonts.bold(11)
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        PlainText {
                            Layout.fillWidth: true
                            text: step.modelData.title
                            font: Fonts.semibold(12)
                        }
                        PlainText {
                            Layout.fillWidth: true
                            text: step.modelData.text
                            wrapMode: Text.Wrap
                            elide: Text.ElideNone
                            font: Fonts.regular(11)
                            color: Colors.secondary
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 8
        }

        // Status line.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 12
            spacing: 6
            Rectangle {
                width: 8
                height: 8
                radius: 4
                color: sheet.hasPermission ? Colors.green : Colors.orange
            }
            PlainText {
                objectName: "statusText"
                Layout.fillWidth: true
                text: sheet.hasPermission ? "Status: Screen recording permitted"
                                          : "Status: Waiting for an X11 session"
                font: Fonts.medium(11)
                color: sheet.hasPermission ? Colors.green : Colors.secondary
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Colors.alpha(Colors.foreground, 0.1)
        }

        // Buttons, on a strip inside the sheet's outline whose lower corners follow the sheet's
        // rounded ones. Opaque, so the square patch over its upper corners does not show.
        Rectangle {
            id: buttonStrip
            Layout.fillWidth: true
            Layout.leftMargin: 1
            Layout.rightMargin: 1
            Layout.bottomMargin: 1
            implicitHeight: buttons.implicitHeight + 28
            color: Qt.tint(Colors.controlBackground, Colors.alpha(Colors.window, 0.6))
            radius: 11
            Rectangle {
                width: parent.width
                height: parent.radius
                color: buttonStrip.color
            }
            RowLayout {
                id: buttons
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                spacing: 12
                TextButton {
                    id: closeButton
                    background: ButtonFace {
                        control: closeButton
                    }
                    objectName: "closeButton"
                    Layout.minimumWidth: 70
                    text: sheet.hasPermission ? "Close" : "Later"
                    // The sheet opens on its first control.
                    focus: true
                    font: Fonts.regular(12)
                    onClicked: {
                        sheet.closingByButton = true
                        sheet.closeSheet()
                        sheet.closingByButton = false
                    }
                    FocusRing {
                        control: closeButton
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                TextButton {
                    id: getStartedButton
                    background: ButtonFace {
                        control: getStartedButton
                        accent: getStartedButton.Material.accent
                    }
                    objectName: "getStartedButton"
                    visible: sheet.hasPermission
                    Layout.minimumWidth: 120
                    highlighted: true
                    // Its label is white: the dark theme's bright green would leave it at about 2:1.
                    Material.accent: Colors.dark ? Qt.darker(Colors.green, 1.35) : Colors.green
                    text: "Get Started"
                    icon.source: Icons.source("arrow.right")
                    icon.width: 13
                    icon.height: 13
                    font: Fonts.semibold(12)
                    LayoutMirroring.enabled: true
                    FocusRing {
                        control: getStartedButton
                    }
                    onClicked: {
                        sheet.closingByButton = true
                        sheet.closeSheet()
                        sheet.closingByButton = false
                    }
                }
            }
        }
    }
}

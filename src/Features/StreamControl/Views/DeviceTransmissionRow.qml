import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Input
import Ulvano.StreamControl.ViewModels

// One device: a wide button that shows its state and starts or stops transmission to it, and
// below it the route menu (which source the device receives) and the touch badge.
Rectangle {
    id: row

    required property StreamControlViewModel viewModel
    required property var routeEntries
    // The device's row of the face's device list.
    required property string deviceId
    required property string name
    required property string modelName
    required property string platformIcon
    required property bool isStreaming
    required property bool isOffline
    required property bool hasTouchSupport
    required property string assignedSourceId
    required property bool isConnecting
    // The network entry listed when no device is found: its name is the application's own text.
    required property bool isPlaceholder

    // While the global start checks every connection, every row counts as connecting.
    readonly property bool isDeviceConnecting: isConnecting
                                               || (viewModel.isCheckingConnection && !viewModel.isSending)
    // connecting, streaming, offline or ready: the first that holds.
    readonly property string displayState: isDeviceConnecting ? "connecting"
                                         : isStreaming ? "streaming"
                                         : isOffline ? "offline" : "ready"
    readonly property color indicatorColor: displayState === "connecting" ? Colors.orange
                                          : displayState === "streaming" ? Colors.green
                                          : displayState === "offline" ? Colors.red : Colors.blue
    readonly property string subtitleText: {
        switch (displayState) {
        case "connecting":
            return "正在建立连接..."
        case "streaming":
            return "推流中 · " + Format.integer(viewModel.selectedResolutionWidth) + " × "
                    + Format.integer(viewModel.selectedResolutionHeight) + " · "
                    + Format.integer(viewModel.selectedFPS) + " FPS"
        case "offline":
            return "设备离线 · 点击可尝试重连"
        default:
            return modelName.length > 0 ? modelName + " · 就绪" : "设备就绪"
        }
    }
    readonly property string helpText: isStreaming ? "点击停止向该设备推流" : "点击开始向该设备推流"

    // While the row is connecting its button is disabled and the spinner shows. A button that
    // held the keyboard focus hands it to the connecting status laid over it, which says what
    // the row is doing, and takes it back once the row is done: set in this order, the focus
    // never falls to the panel in between, where a screen reader would meet a nameless element.
    // Not bound: a binding could disable the button before the focus has passed.
    property bool buttonEnabled: true
    property bool spinnerShown: false
    Component.onCompleted: {
        buttonEnabled = !isDeviceConnecting
        spinnerShown = isDeviceConnecting
    }
    onIsDeviceConnectingChanged: {
        if (isDeviceConnecting) {
            spinnerShown = true
            if (deviceButton.activeFocus)
                connectingStatus.forceActiveFocus(Qt.OtherFocusReason)
            buttonEnabled = false
        } else {
            buttonEnabled = true
            if (connectingStatus.activeFocus)
                deviceButton.forceActiveFocus(Qt.OtherFocusReason)
            spinnerShown = false
        }
    }
    readonly property alias routeMenu: routePicker

    // Takes the keyboard focus, drawn: on the device button, or on the connecting status that
    // stands in for it while it is disabled.
    function takeFocus() {
        if (deviceButton.enabled)
            deviceButton.forceActiveFocus(Qt.TabFocusReason)
        else
            connectingStatus.forceActiveFocus(Qt.TabFocusReason)
    }
    // The button's ring, also while its connecting status holds the focus in its place.
    readonly property bool ringed: deviceButton.keyboardFocused || connectingStatus.activeFocus && KeyboardUse.active

    objectName: "deviceRow_" + deviceId
    implicitWidth: 300
    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: Colors.alpha(Colors.foreground, 0.02)
    border.width: 1
    border.color: Colors.alpha(Colors.foreground, 0.04)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        PressButton {
            id: deviceButton
            objectName: "deviceButton"
            Layout.fillWidth: true
            enabled: row.buttonEnabled
            implicitHeight: buttonRow.implicitHeight + 16
            // The label is drawn by the children below, which follow the layout's sizes.
            contentItem: null

            Accessible.role: Accessible.Button
            Accessible.name: row.name
            // A row that is connecting cannot be clicked: it says only what it is doing.
            Accessible.description: row.isDeviceConnecting ? row.subtitleText
                                                           : row.subtitleText + ". " + row.helpText
            ToolTip.visible: hovered && !nameText.showsWholeText
            ToolTip.delay: 600
            ToolTip.text: row.helpText

            onClicked: row.viewModel.toggleDeviceTransmission(row.deviceId)

            background: Rectangle {
                radius: 8
                color: row.isStreaming ? Colors.alpha(Colors.green, 0.08)
                                       : Colors.alpha(Colors.controlBackground, 0.8)
                border.width: row.ringed ? 2 : 1
                border.color: row.ringed ? Colors.accent
                            : row.isStreaming ? Colors.alpha(Colors.green, 0.35)
                                              : Colors.alpha(Colors.foreground, 0.06)
            }

            RowLayout {
                id: buttonRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8

                // Status indicator: a dot, ringed while streaming.
                Item {
                    Layout.leftMargin: 2
                    implicitWidth: 12
                    implicitHeight: 12
                    Rectangle {
                        anchors.centerIn: parent
                        width: 7
                        height: 7
                        radius: 3.5
                        color: row.indicatorColor
                    }
                    Rectangle {
                        objectName: "streamingRing"
                        visible: row.isStreaming
                        anchors.centerIn: parent
                        width: 11
                        height: 11
                        radius: 5.5
                        color: "transparent"
                        border.width: 1
                        border.color: Colors.alpha(row.indicatorColor, 0.35)
                    }
                }

                SymbolIcon {
                    symbol: row.platformIcon
                    points: 13
                    color: row.isOffline ? Colors.secondary : Colors.accent
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1.5
                    NameText {
                        id: nameText
                        objectName: "nameText"
                        Layout.fillWidth: true
                        text: row.name
                        font: Fonts.semibold(12)
                        // The application's own name reads whole, on a second line if need be;
                        // only a name from outside is cut in the middle.
                        wrapMode: row.isPlaceholder ? Text.Wrap : Text.NoWrap
                        maximumLineCount: row.isPlaceholder ? 2 : 1
                    }
                    // Two lines in the 300 wide panel: the frame rate and the reconnect hint
                    // must not be cut off.
                    PlainText {
                        objectName: "subtitleText"
                        Layout.fillWidth: true
                        text: row.subtitleText
                        font: Fonts.regular(9.5)
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                    }
                }

                BusyIndicator {
                    id: connectingSpinner
                    objectName: "connectingSpinner"
                    visible: row.spinnerShown
                    running: visible
                    implicitWidth: 14
                    implicitHeight: 14
                    // Material pads its spinner by 6, which would leave a dot of 2 at this size.
                    padding: 1
                    // The connecting status speaks for it.
                    Accessible.ignored: true
                }

                Rectangle {
                    objectName: "actionCapsule"
                    visible: !row.spinnerShown
                    implicitWidth: capsuleRow.implicitWidth + 16
                    implicitHeight: capsuleRow.implicitHeight + 7
                    radius: height / 2
                    color: row.isStreaming ? Colors.red : Colors.accent
                    RowLayout {
                        id: capsuleRow
                        anchors.centerIn: parent
                        spacing: 3
                        SymbolIcon {
                            symbol: row.isStreaming ? "stop.fill" : "play.fill"
                            points: 7
                            color: Colors.white
                        }
                        PlainText {
                            objectName: "actionText"
                            text: row.isStreaming ? "停止" : "推流"
                            font: Fonts.semibold(10.5)
                            color: Colors.white
                        }
                    }
                }
            }
        }

        // Route row.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: routeRow.implicitHeight + 8
            radius: 6
            color: Colors.alpha(Colors.controlBackground, 0.6)
            border.width: 1
            border.color: Colors.alpha(Colors.foreground, 0.04)

            RowLayout {
                id: routeRow
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                spacing: 6

                PlainText {
                    text: "Route:"
                    font: Fonts.medium(10.5)
                    color: Colors.secondary
                }
                MenuPicker {
                    id: routePicker
                    objectName: "routeMenu"
                    // Takes all the room the panel (300 wide) leaves beside the label and the
                    // badge.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 230
                    Layout.maximumWidth: 230
                    Layout.minimumWidth: 100
                    // About 120 wide beside "Route:" and the badge: the text needs all of it,
                    // on two lines.
                    showsSymbol: false
                    maximumLines: 2
                    accessibleLabel: "Route for " + row.name
                    entries: row.routeEntries
                    currentKey: row.assignedSourceId.length > 0 ? row.assignedSourceId : "active_default"
                    // A route to a source that is no longer listed (a closed window) stays stored.
                    fallbackText: row.viewModel.sourceName(row.assignedSourceId).length > 0
                                  ? row.viewModel.sourceName(row.assignedSourceId) : "Unavailable Source"
                    fallbackSymbol: "display.slash"
                    onActivated: key => row.viewModel.assignSource(row.deviceId, key === "active_default" ? "" : key)
                }
                Rectangle {
                    objectName: "touchBadge"
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    visible: row.hasTouchSupport
                    implicitWidth: badgeRow.implicitWidth + 8
                    implicitHeight: badgeRow.implicitHeight + 3
                    radius: 3
                    color: Colors.alpha(Colors.blue, 0.12)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Touch"
                    RowLayout {
                        id: badgeRow
                        anchors.centerIn: parent
                        spacing: 3
                        SymbolIcon {
                            symbol: "hand.tap.fill"
                            points: 9
                            color: Colors.blue
                        }
                        PlainText {
                            text: "Touch"
                            font: Fonts.medium(9)
                            color: Colors.blue
                        }
                    }
                }
            }
        }
    }

    // The connecting row as a screen reader meets it, over the disabled button (outside it, so
    // that it can hold the focus): a named animation, like the spinner it stands for.
    Item {
        id: connectingStatus
        objectName: "connectingStatus"
        x: column.x + deviceButton.x
        y: column.y + deviceButton.y
        width: deviceButton.width
        height: deviceButton.height
        visible: row.spinnerShown
        Accessible.role: Accessible.Animation
        Accessible.name: "正在建立连接..."
        Accessible.description: row.name
    }
}

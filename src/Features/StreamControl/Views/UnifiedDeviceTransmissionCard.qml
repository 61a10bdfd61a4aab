pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.StreamControl.ViewModels

// Every device the hub lists, one row each, with a rescan button, the current transmission
// error and, with no device at all, a hint on how to connect one. The rows are delegates of the
// id-keyed device list, which changes in place: a device keeps its row (an open route menu, a
// running spinner) across the hub's refreshes.
ControlCard {
    id: card

    required property StreamControlViewModel viewModel

    // The route menu's entries, shared by all rows: "Follow Active Selection", then each
    // non-empty source list after a divider.
    readonly property var routeEntries: {
        const entries = [{ key: "active_default", text: "Follow Active Selection", symbol: "sparkles" }]
        for (const rows of [displayRows.rows, windowRows.rows, mediaRows.rows]) {
            if (rows.length === 0)
                continue
            entries.push({ divider: true })
            for (const row of rows)
                entries.push({ key: row.sourceId, text: row.name, symbol: row.iconName })
        }
        return entries
    }

    // Hands the keyboard focus, when the banner's Dismiss button holds it, to what a user
    // expects next: the row of the device the error was about, else the card's first control.
    // Called before the banner hides, so the focus never rests on a button that is not drawn
    // (and its tool tip goes with the focus); a screen reader speaks where the focus lands.
    function handFocusFromBanner() {
        if (!dismissButton.activeFocus)
            return
        for (let i = 0; i < deviceRows.count; ++i) {
            const row = deviceRows.itemAt(i) as DeviceTransmissionRow
            if (row && row.deviceId === card.viewModel.errorDeviceId && row.visible) {
                row.takeFocus()
                return
            }
        }
        rescanButton.forceActiveFocus(Qt.TabFocusReason)
    }

    title: "Device Transmission (" + Format.integer(viewModel.devices.count) + ")"
    icon: "antenna.radiowaves.left.and.right"
    contentSpacing: 10

    trailing: IconButton {
        id: rescanButton
        objectName: "rescanButton"
        symbol: "arrow.clockwise"
        points: 11
        toolTip: "重新扫描 USB / 网络连接设备"
        onClicked: card.viewModel.refreshDevices()

        NumberAnimation on symbolRotation {
            running: card.viewModel.isScanningDevices
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            onStopped: turnBack.restart()
        }
        // From wherever the scan left it, the arrow turns back upright.
        NumberAnimation {
            id: turnBack
            objectName: "rescanTurnBack"
            target: rescanButton
            property: "symbolRotation"
            to: 0
            duration: 350
            easing.type: Easing.InOutQuad
        }
    }

    RowsSnapshot {
        id: displayRows
        model: card.viewModel.displays
        roles: ["sourceId", "name", "iconName"]
    }
    RowsSnapshot {
        id: windowRows
        model: card.viewModel.windows
        roles: ["sourceId", "name", "iconName"]
    }
    RowsSnapshot {
        id: mediaRows
        model: card.viewModel.mediaSources
        roles: ["sourceId", "name", "iconName"]
    }

    // Error banner. On the bus it is a notification named with the message: a screen reader
    // speaks one as it appears (an alert it would speak only as a window that takes the focus).
    Rectangle {
        id: banner
        objectName: "errorBanner"

        readonly property string message: card.viewModel.hasErrorMessage ? card.viewModel.errorMessage : ""
        // A message that replaces the one shown appears anew for a screen reader: hidden and
        // shown again at once, before anything is drawn.
        property bool announced: true
        property string shownMessage
        onMessageChanged: {
            const replaced = shownMessage.length > 0 && message.length > 0
            shownMessage = message
            if (!replaced)
                return
            announced = false
            announced = true
        }

        visible: message.length > 0 && announced
        // A message cleared by anything else (a new start) hides the banner too.
        onVisibleChanged: if (!visible && message.length === 0) card.handFocusFromBanner()
        Layout.fillWidth: true
        implicitHeight: bannerRow.implicitHeight + 16
        radius: 6
        color: Colors.alpha(Colors.red, 0.08)
        border.width: 1
        border.color: Colors.alpha(Colors.red, 0.25)
        Accessible.role: Accessible.Notification
        Accessible.name: message

        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                symbol: "exclamationmark.circle.fill"
                points: 13
                color: Colors.red
            }
            PlainText {
                objectName: "errorText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: card.viewModel.errorMessage
                font: Fonts.regular(10.5)
                color: Colors.red
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                // The banner's name says it; read out as a label inside it, it came twice.
                Accessible.ignored: true
            }
            IconButton {
                id: dismissButton
                objectName: "dismissErrorButton"
                Layout.alignment: Qt.AlignTop
                symbol: "xmark"
                points: 10
                color: Colors.secondary
                toolTip: "Dismiss"
                onClicked: {
                    card.handFocusFromBanner()
                    card.viewModel.dismissError()
                }
            }
        }
    }

    // Placeholder while no device is listed.
    Rectangle {
        objectName: "emptyDevicePlaceholder"
        visible: card.viewModel.devices.count === 0
        Layout.fillWidth: true
        implicitHeight: placeholderRow.implicitHeight + 20
        radius: 8
        color: Colors.alpha(Colors.foreground, 0.03)
        Accessible.role: Accessible.StaticText
        Accessible.name: "未检测到连接设备"

        RowLayout {
            id: placeholderRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10
            Rectangle {
                Layout.leftMargin: 2
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: Colors.alpha(Colors.secondary, 0.4)
            }
            SymbolIcon {
                symbol: "cable.connector.slash"
                points: 13
                color: Colors.secondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    text: "未检测到连接设备"
                    font: Fonts.medium(12)
                    color: Colors.secondary
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "请通过 USB 线连接 iPad 或 Android 手机"
                    font: Fonts.regular(10)
                    color: Colors.alpha(Colors.secondary, 0.8)
                }
            }
        }
    }

    Repeater {
        id: deviceRows
        objectName: "deviceRows"
        model: card.viewModel.devices
        delegate: DeviceTransmissionRow {
            Layout.fillWidth: true
            viewModel: card.viewModel
            routeEntries: card.routeEntries
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.StreamControl.ViewModels

// The right-hand column of the streaming page: the encoding settings and, last, the devices.
// Holds no state of its own; every control reads and writes the view model.
ScrollView {
    id: panel

    required property StreamControlViewModel viewModel

    contentWidth: availableWidth
    // The sliders and the spinner take the accent, wherever the panel is placed.
    Material.accent: Colors.accent
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical: ValueScrollBar {
        parent: panel
        x: panel.mirrored ? 0 : panel.width - width
        y: panel.topPadding
        height: panel.availableHeight
        Accessible.name: "Stream settings scroll bar"
    }

    background: Rectangle {
        color: Colors.alpha(Colors.window, 0.4)
    }

    Item {
        implicitWidth: panel.availableWidth
        implicitHeight: stack.implicitHeight + 28

        ColumnLayout {
            id: stack
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                spacing: 6
                SymbolIcon {
                    objectName: "headingSymbol"
                    symbol: "slider.horizontal.3"
                    points: 13
                    color: Colors.primary
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "Control Panel"
                    font: Fonts.headline
                    Accessible.role: Accessible.Heading
                }
            }

            ResolutionControlCard {
                objectName: "resolutionCard"
                viewModel: panel.viewModel
            }
            CodecQualityControlCard {
                objectName: "codecCard"
                viewModel: panel.viewModel
            }
            EncoderSelectionCard {
                objectName: "encoderCard"
                viewModel: panel.viewModel
            }
            UnifiedDeviceTransmissionCard {
                objectName: "deviceCard"
                viewModel: panel.viewModel
            }
            Item {
                implicitHeight: 20
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.StreamControl.ViewModels

// The processor and the encoder in use; informational, it offers no choice. Only a hardware
// encoder is called hardware accelerated and gets the green check.
ControlCard {
    id: card

    required property StreamControlViewModel viewModel
    readonly property bool isHardware: viewModel.isActiveEncoderHardware
    readonly property string encoderLine: {
        const name = viewModel.activeEncoderName
        if (isHardware)
            return name.length > 0 ? "Hardware Accelerated Engine · " + name : "Hardware Accelerated Engine"
        return name.length > 0 ? "Software Encoder · " + name : "Software Encoder"
    }

    title: "Encoder Engine"
    icon: "memorychip"

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 3
        Layout.bottomMargin: 3
        spacing: 10

        Rectangle {
            implicitWidth: 28
            implicitHeight: 28
            radius: 6
            color: Colors.alpha(Colors.blue, 0.12)
            SymbolIcon {
                anchors.centerIn: parent
                // A chip on every processor type: no maker's logo.
                symbol: "cpu"
                points: 15
                color: Colors.blue
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainText {
                objectName: "cpuNameText"
                Layout.fillWidth: true
                text: card.viewModel.cpuBrandName
                font: Fonts.semibold(12)
                maximumLineCount: 1
            }
            PlainText {
                objectName: "encoderText"
                Layout.fillWidth: true
                text: card.encoderLine
                font: Fonts.regular(10)
                color: Colors.secondary
                maximumLineCount: 1
            }
        }

        SymbolIcon {
            objectName: "hardwareCheck"
            visible: card.isHardware
            symbol: "checkmark.circle.fill"
            points: 13
            color: Colors.green
        }
    }
}

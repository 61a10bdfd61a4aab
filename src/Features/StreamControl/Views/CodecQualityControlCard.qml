import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.StreamControl.ViewModels

// Codec segments, then the JPEG quality or the bit rate with its slider. The sliders write the
// view model only with a value the user chose: clamping a stored value into a slider's narrower
// range (bit rate 2...50 against a stored 1...100) must never overwrite it.
ControlCard {
    id: card

    required property StreamControlViewModel viewModel
    readonly property bool isJpeg: viewModel.selectedVideoCodec === "JPEG"

    function segmentsOf(codecs: list<string>): var {
        const segments = []
        for (let i = 0; i < codecs.length; ++i)
            segments.push({ text: codecs[i], symbol: "" })
        return segments
    }

    title: "Codec & Bitrate"
    icon: "film.stack"
    contentSpacing: 10

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        PlainText {
            text: "Compression Standard:"
            font: Fonts.caption
            color: Colors.secondary
        }
        SegmentedPicker {
            objectName: "codecSegments"
            Layout.fillWidth: true
            accessibleLabel: "Compression Standard"
            segmentRole: Accessible.RadioButton
            segments: card.segmentsOf(card.viewModel.videoCodecs)
            currentIndex: card.viewModel.selectedVideoCodecIndex
            onActivated: index => card.viewModel.selectedVideoCodecIndex = index
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Colors.alpha(Colors.foreground, 0.05)
    }

    ColumnLayout {
        objectName: "jpegQualityGroup"
        visible: card.isJpeg
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            PlainText {
                text: "JPEG Quality"
                font: Fonts.caption
                color: Colors.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            PlainText {
                objectName: "jpegQualityText"
                text: Format.fixed(card.viewModel.jpegQuality, 0) + "%"
                font: Fonts.tabular(12, Font.Bold)
                color: Colors.accent
            }
        }
        ModelSlider {
            objectName: "jpegQualitySlider"
            Layout.fillWidth: true
            from: 1
            to: 100
            stepSize: 1
            modelValue: card.viewModel.jpegQuality
            Accessible.name: "JPEG Quality"
            onChosen: chosen => card.viewModel.jpegQuality = chosen
        }
    }

    ColumnLayout {
        objectName: "bitrateGroup"
        visible: !card.isJpeg
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            PlainText {
                text: "Target Stream Bitrate"
                font: Fonts.caption
                color: Colors.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            PlainText {
                objectName: "bitrateText"
                text: Format.fixed(card.viewModel.targetBitrateMbps, 1) + " Mbps"
                font: Fonts.tabular(12, Font.Bold)
                color: Colors.accent
            }
        }
        ModelSlider {
            objectName: "bitrateSlider"
            Layout.fillWidth: true
            from: 2
            to: 50
            stepSize: 0.5
            pageStep: 5
            snapMode: Slider.SnapAlways
            modelValue: card.viewModel.targetBitrateMbps
            Accessible.name: "Target Stream Bitrate"
            onChosen: chosen => card.viewModel.targetBitrateMbps = chosen
        }
    }
}

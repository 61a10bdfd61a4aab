import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Preview
import Ulvano.Preview.ViewModels

// The full readout: six labelled figures in a capsule, each with a status dot. A complete
// component that no screen shows today.
Item {
    id: overlay

    required property PreviewViewModel viewModel

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.StaticText
    Accessible.name: "Performance"

    function tone(name: string): color {
        return Colors[name]
    }

    component HUDMetricItem: RowLayout {
        id: item
        required property string title
        required property string value
        property string unit
        required property color dotColor
        required property real contentWidth
        spacing: 7
        Accessible.role: Accessible.StaticText
        Accessible.name: title + " " + value + (unit.length > 0 ? " " + unit : "")

        Rectangle {
            objectName: "dot"
            implicitWidth: 6
            implicitHeight: 6
            radius: 3
            color: item.dotColor
        }
        ColumnLayout {
            spacing: 2
            PlainText {
                text: item.title
                font: Fonts.bold(8.5)
                color: Colors.secondary
                elide: Text.ElideNone
            }
            Item {
                implicitWidth: item.contentWidth
                implicitHeight: valueText.implicitHeight
                PlainText {
                    id: valueText
                    objectName: "value"
                    text: item.value
                    font: Fonts.monospaced(12.5, Font.DemiBold)
                    elide: Text.ElideNone
                }
                PlainText {
                    visible: item.unit.length > 0
                    anchors.right: parent.right
                    anchors.baseline: valueText.baseline
                    text: item.unit
                    font: Fonts.medium(9.5)
                    color: Colors.secondary
                    elide: Text.ElideNone
                }
            }
        }
    }
    component Divider: Rectangle {
        implicitWidth: 1
        implicitHeight: 20
        color: Colors.alpha(Colors.foreground, 0.18)
    }

    // The shadow, then the capsule.
    Rectangle {
        anchors.fill: capsule
        anchors.topMargin: 3
        anchors.bottomMargin: -3
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        id: capsule
        anchors.fill: parent
        radius: height / 2
        color: Colors.alpha(Colors.controlBackground, 0.85)
        border.width: 1
        border.color: Colors.alpha(Colors.foreground, 0.14)
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 14

        HUDMetricItem {
            objectName: "fpsItem"
            title: "FPS"
            value: PreviewFormatter.printf("%.0f", overlay.viewModel.fps)
            dotColor: overlay.tone(PreviewFormatter.fullFpsTone(overlay.viewModel.fps))
            contentWidth: 42
        }
        Divider {}
        HUDMetricItem {
            objectName: "latencyItem"
            title: "LATENCY"
            value: PreviewFormatter.printf("%.1f", overlay.viewModel.latencyMs)
            unit: "ms"
            dotColor: overlay.tone(PreviewFormatter.fullLatencyTone(overlay.viewModel.latencyMs))
            contentWidth: 72
        }
        Divider {}
        HUDMetricItem {
            objectName: "bitrateItem"
            title: "BITRATE"
            value: PreviewFormatter.printf("%.1f", overlay.viewModel.bitrateMbps)
            unit: "Mbps"
            dotColor: Colors.orange
            contentWidth: 84
        }
        Divider {}
        HUDMetricItem {
            objectName: "droppedItem"
            title: "DROPPED"
            value: overlay.viewModel.droppedFramesText
            dotColor: overlay.tone(PreviewFormatter.fullDroppedTone(overlay.viewModel.droppedFrames)) // qmllint disable type
            contentWidth: 54
        }
        Divider {}
        HUDMetricItem {
            objectName: "cpuItem"
            title: "CPU"
            value: PreviewFormatter.printf("%.1f", overlay.viewModel.cpuUsage)
            unit: "%"
            dotColor: overlay.tone(PreviewFormatter.fullCpuTone(overlay.viewModel.cpuUsage))
            contentWidth: 56
        }
        Divider {}
        HUDMetricItem {
            objectName: "gpuItem"
            title: "GPU"
            value: PreviewFormatter.printf("%.0f", overlay.viewModel.gpuUsage)
            unit: "%"
            dotColor: overlay.tone(PreviewFormatter.fullGpuTone(overlay.viewModel.gpuUsage))
            contentWidth: 50
        }
    }
}

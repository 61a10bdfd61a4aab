import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Preview
import Ulvano.Preview.ViewModels

// The one-line readout in the preview card's header: frame rate, latency, bit rate, CPU and,
// while frames were dropped, the drops. Texts and colours come from C++ (PreviewFormatter).
Rectangle {
    id: hud

    required property PreviewViewModel viewModel

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Colors.alpha(Colors.foreground, 0.04)
    border.width: 1
    border.color: Colors.alpha(Colors.foreground, 0.08)
    Accessible.role: Accessible.StaticText
    Accessible.name: "Performance: " + fpsValue.text + " FPS, " + latencyValue.text + " ms, "
                     + bitrateValue.text + " Mbps, CPU " + cpuValue.text

    function tone(name: string): color {
        return Colors[name]
    }

    component Divider: Rectangle {
        implicitWidth: 1
        implicitHeight: 12
        color: Colors.alpha(Colors.foreground, 0.18)
    }
    component Value: PlainText {
        font: Fonts.monospaced(11, Font.DemiBold)
        elide: Text.ElideNone
    }
    component Caption: PlainText {
        font: Fonts.medium(9)
        color: Colors.secondary
        elide: Text.ElideNone
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 8

        RowLayout {
            spacing: 4
            Rectangle {
                objectName: "fpsDot"
                implicitWidth: 5
                implicitHeight: 5
                radius: 2.5
                color: hud.tone(PreviewFormatter.compactFpsTone(hud.viewModel.fps))
            }
            Value {
                id: fpsValue
                objectName: "fpsValue"
                text: PreviewFormatter.wholeFps(hud.viewModel.fps)
            }
            Caption { text: "FPS" }
        }
        Divider {}
        RowLayout {
            spacing: 3
            Value {
                id: latencyValue
                objectName: "latencyValue"
                text: PreviewFormatter.printf("%.1f", hud.viewModel.latencyMs)
                color: hud.tone(PreviewFormatter.compactLatencyTone(hud.viewModel.latencyMs))
            }
            Caption { text: "ms" }
        }
        Divider {}
        RowLayout {
            spacing: 3
            Value {
                id: bitrateValue
                objectName: "bitrateValue"
                text: PreviewFormatter.printf("%.1f", hud.viewModel.bitrateMbps)
            }
            Caption { text: "Mbps" }
        }
        Divider {}
        RowLayout {
            spacing: 3
            Caption { text: "CPU" }
            Value {
                id: cpuValue
                objectName: "cpuValue"
                text: PreviewFormatter.printf("%.0f%%", hud.viewModel.cpuUsage)
                color: hud.tone(PreviewFormatter.compactCpuTone(hud.viewModel.cpuUsage))
            }
        }
        Divider {
            visible: hud.viewModel.droppedFrames >= 1 // qmllint disable type
        }
        RowLayout {
            objectName: "dropSegment"
            visible: hud.viewModel.droppedFrames >= 1 // qmllint disable type
            spacing: 3
            Caption {
                text: "DROP"
                font: Fonts.bold(9)
                color: Colors.red
            }
            Value {
                objectName: "dropValue"
                text: hud.viewModel.droppedFramesText
                font: Fonts.monospaced(11, Font.Bold)
                color: Colors.red
            }
        }
    }
}

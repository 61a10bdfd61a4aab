import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Preview
import Ulvano.StreamControl.ViewModels

// The playback bar of an imported video: 5 s back, play/pause, 5 s forward, the position slider
// and the times. The slider seeks only to a position the user chose; the player's progress
// reports move its thumb without seeking, and not at all while it is held.
Rectangle {
    id: bar

    required property StreamControlViewModel viewModel

    // Every seek the bar asks of the view model (tests count them).
    signal seekRequested(real seconds)

    implicitHeight: row.implicitHeight + 8
    radius: 8
    color: Colors.alpha(Colors.foreground, 0.03)

    function seekTo(seconds: real) {
        bar.viewModel.seekVideoTo(seconds)
        bar.seekRequested(seconds)
    }

    component BarButton: PressButton {
        id: button
        property string symbol
        property color tint: Colors.primary
        property color fill: Colors.alpha(Colors.foreground, 0.06)
        property string toolTip
        property int weight: Font.DemiBold
        implicitWidth: 28
        implicitHeight: 26
        Accessible.name: toolTip
        hint: toolTip
        ToolTip.delay: 600
        background: Rectangle {
            radius: 6
            color: button.fill
            opacity: button.down ? 0.8 : 1
            border.width: button.keyboardFocused ? 2 : 0
            // On the accent-filled play button an accent ring would not show.
            border.color: button.fill === Colors.accent ? Colors.primary : Colors.accent
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: button.symbol
                points: 13
                color: button.tint
            }
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 12

        RowLayout {
            spacing: 8
            BarButton {
                objectName: "stepBackButton"
                symbol: "gobackward.5"
                toolTip: "Rewind 5 Seconds"
                onClicked: bar.viewModel.seekVideoBy(-5)
            }
            BarButton {
                objectName: "playPauseButton"
                implicitWidth: 32
                symbol: bar.viewModel.isVideoPlaying ? "pause.fill" : "play.fill"
                tint: Colors.white
                fill: Colors.accent
                toolTip: bar.viewModel.isVideoPlaying ? "Pause Video" : "Play Video"
                onClicked: bar.viewModel.toggleVideoPlayPause()
            }
            BarButton {
                objectName: "stepForwardButton"
                symbol: "goforward.5"
                toolTip: "Fast Forward 5 Seconds"
                onClicked: bar.viewModel.seekVideoBy(5)
            }
        }

        PlainText {
            objectName: "positionText"
            Layout.preferredWidth: 38
            horizontalAlignment: Text.AlignRight
            text: PreviewFormatter.formatTime(bar.viewModel.videoCurrentTime)
            font: Fonts.monospaced(11, Font.Medium)
            elide: Text.ElideNone
        }

        ModelSlider {
            objectName: "positionSlider"
            Layout.fillWidth: true
            from: 0
            to: Math.max(bar.viewModel.videoDuration, 1)
            stepSize: 1
            pageStep: 5
            Material.accent: Colors.accent
            Accessible.name: "Playback Position"
            // Reports move the thumb, never while the user holds it, and never seek; while it
            // has the focus, at most once a second.
            modelValue: bar.viewModel.videoCurrentTime
            paced: true
            onChosen: seconds => bar.seekTo(seconds)
        }

        PlainText {
            objectName: "durationText"
            Layout.preferredWidth: 38
            horizontalAlignment: Text.AlignLeft
            text: PreviewFormatter.formatTime(bar.viewModel.videoDuration)
            font: Fonts.monospaced(11, Font.Medium)
            color: Colors.secondary
            elide: Text.ElideNone
        }
    }
}

// Not bound to its creation context: Qt 6.4's Loader makes a context of its own for what it
// loads and refuses a bound component there, so the playback bar would never appear.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Preview
import Ulvano.Preview.ViewModels
import Ulvano.StreamControl.ViewModels

// The preview card: which source is captured at which target size, the compact readout and its
// switch, the live picture fitted to the target's aspect (a placeholder until the first picture
// arrives) and, for an imported video, the playback bar.
Rectangle {
    id: card

    required property PreviewViewModel previewViewModel
    required property StreamControlViewModel streamControlViewModel

    // The target's aspect, 16:9 for a size without one.
    readonly property real previewAspectRatio: PreviewFormatter.previewAspectRatio(
        streamControlViewModel.selectedResolutionWidth, streamControlViewModel.selectedResolutionHeight)
    readonly property string sourceTitle: streamControlViewModel.hasSelectedSource
                                          ? streamControlViewModel.selectedSourceName : "No source selected"

    radius: 12
    color: Colors.alpha(Colors.window, 0.6)
    border.width: 1
    border.color: Colors.alpha(Colors.foreground, 0.08)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 2
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                NameText {
                    objectName: "sourceTitle"
                    Layout.fillWidth: true
                    text: card.sourceTitle
                    font: Fonts.semibold(13)
                    Accessible.role: Accessible.Heading
                }
                PlainText {
                    objectName: "targetLine"
                    Layout.fillWidth: true
                    text: PreviewFormatter.targetLine(card.streamControlViewModel.selectedResolutionWidth,
                                                      card.streamControlViewModel.selectedResolutionHeight)
                    font: Fonts.regular(11)
                    color: Colors.secondary
                    // Beside a wide readout in the smallest window the size takes two lines.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                }
            }

            CompactPerformanceHUD {
                id: hud
                objectName: "compactHUD"
                viewModel: card.previewViewModel
                // Fades in and out with the switch; while hidden it takes no room.
                opacity: card.previewViewModel.isHUDVisible ? 1 : 0
                visible: opacity > 0
                Behavior on opacity {
                    NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                }
            }

            PressButton {
                id: hudButton
                objectName: "hudButton"
                readonly property bool shown: card.previewViewModel.isHUDVisible
                readonly property string toolTip: shown ? "Hide Viewport HUD" : "Show Viewport HUD"
                implicitWidth: 24
                implicitHeight: 24
                Accessible.role: Accessible.Button
                Accessible.name: toolTip
                hint: toolTip
                ToolTip.delay: 600
                background: Rectangle {
                    radius: 12
                    color: Colors.alpha(Colors.foreground, hudButton.down ? 0.1 : 0.05)
                    border.width: hudButton.keyboardFocused ? 2 : 0
                    border.color: Colors.accent
                }
                contentItem: Item {
                    SymbolIcon {
                        objectName: "hudSymbol"
                        anchors.centerIn: parent
                        symbol: hudButton.shown ? "gauge.with.needle.fill" : "gauge.with.needle"
                        points: 11
                        color: hudButton.shown ? Colors.accent : Colors.secondary
                    }
                }
                onClicked: card.previewViewModel.toggleHUD()
            }
        }

        // Viewport.
        Item {
            id: viewport
            objectName: "viewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The picture's shadow stays inside the viewport.
            clip: true

            readonly property size pictureSize: PreviewFormatter.fitSize(width, height, card.previewAspectRatio)

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Qt.rgba(0.08, 0.08, 0.095, 1)
                border.width: 1
                border.color: Colors.alpha(Colors.foreground, 0.06)
            }

            Item {
                id: pictureFrame
                objectName: "pictureFrame"
                width: viewport.pictureSize.width
                height: viewport.pictureSize.height
                anchors.centerIn: parent

                // A soft shadow below the picture.
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        anchors.fill: parent
                        anchors.margins: -(index + 1) * 3
                        anchors.topMargin: -(index + 1) * 3 + 5
                        anchors.bottomMargin: -(index + 1) * 3 - 5
                        radius: 8 + (index + 1) * 3
                        color: Qt.rgba(0, 0, 0, 0.6 / 6)
                    }
                }

                ZeroCopyNativePreviewView {
                    id: surface
                    objectName: "previewSurface"
                    anchors.fill: parent
                    viewModel: card.previewViewModel
                }

                // Placeholder until the first picture.
                Rectangle {
                    objectName: "placeholder"
                    anchors.fill: parent
                    visible: !card.previewViewModel.isStreamingActive
                    color: "black"
                    radius: 8

                    ColumnLayout {
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 24, implicitWidth)
                        spacing: 12
                        BusyIndicator {
                            Layout.alignment: Qt.AlignHCenter
                            running: parent.visible
                            Material.accent: Colors.white
                            // This Qt reports a busy indicator under no known role whatever its
                            // Accessible.role says: the item inside speaks for it.
                            Accessible.ignored: true
                            Item {
                                anchors.fill: parent
                                Accessible.role: Accessible.Animation
                                Accessible.name: "Waiting for the preview"
                            }
                        }
                        NameText {
                            objectName: "placeholderTitle"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: parent.width
                            text: card.sourceTitle
                            font: Fonts.headline
                            color: Colors.white
                        }
                        PlainText {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: parent.width
                            text: "Direct Hardware Viewport Preview"
                            font: Fonts.subheadline
                            color: "#8e8e93"
                        }
                    }
                }

                // The picture is clipped to a radius of 8: its corners take the backdrop's
                // colour, darkened by the shadow that lies there.
                CornerMask {
                    objectName: "pictureCorners"
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(0.06, 0.06, 0.072, 1)
                }

                // The picture's outline.
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                }
            }
        }

        Loader {
            objectName: "playbackBarLoader"
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            active: card.streamControlViewModel.hasSelectedSource && card.streamControlViewModel.isSelectedSourceVideo
            visible: active
            sourceComponent: VideoPlaybackControlBar {
                // The card's id, reached from the loader's context (this file is not bound, see above).
                // qmllint disable unqualified
                viewModel: card.streamControlViewModel
                // qmllint enable unqualified
            }
        }
    }
}

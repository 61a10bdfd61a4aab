import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Preview
import Ulvano.Preview.ViewModels
import Ulvano.StreamControl
import Ulvano.StreamControl.ViewModels
import Ulvano.Verdo

// The streaming page: the preview card above the source picker on the left, the stream control
// panel, 300 wide, on the right. The card takes all the height the picker leaves.
Item {
    id: page

    required property PreviewViewModel previewViewModel
    required property StreamControlViewModel streamControlViewModel

    Accessible.role: Accessible.Pane
    Accessible.name: "Ulvano"

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            spacing: 12

            StreamPreviewView {
                objectName: "streamPreview"
                Layout.fillWidth: true
                Layout.fillHeight: true
                previewViewModel: page.previewViewModel
                streamControlViewModel: page.streamControlViewModel
            }

            // The source picker, at its own height. It comes from the stream control module;
            // until that module has one the place stays empty.
            Loader {
                id: sourcePicker
                objectName: "sourcePickerSlot"
                Layout.fillWidth: true
                Component.onCompleted: {
                    if (SourcePickerSlot.available)
                        setSource(SourcePickerSlot.url, { viewModel: page.streamControlViewModel })
                }
            }
        }

        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Colors.alpha(Colors.foreground, 0.1)
        }

        StreamControlPanel {
            objectName: "controlPanel"
            Layout.fillHeight: true
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            viewModel: page.streamControlViewModel
        }
    }
}

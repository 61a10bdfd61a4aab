import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ulvano.Style

// The legal sheet's body: a fixed 600 x 460 frame with its title, a Done button (Return presses
// it) and one scrolling body chosen by `modal` ("License Terms", "Privacy Policy" or
// "Third-Party Software Acknowledgments"). The page presents it in a modal popup, which is the
// one dialog a screen reader meets; this is its content.
FocusScope {
    id: sheet

    property string modal
    // Done, Return or Enter: the page closes the sheet by clearing the view model's modal.
    signal closeRequested()

    implicitWidth: 600
    implicitHeight: 460

    // The body scrolls with the keys a reader expects, wherever the focus is in the sheet ("Done"
    // takes none of them); the scroll bar follows the body.
    Keys.onPressed: event => {
        const line = 40
        const page = Math.max(line, scroller.height - line)
        const end = Math.max(0, scroller.contentHeight - scroller.height)
        let y = scroller.contentY
        switch (event.key) {
        case Qt.Key_Down: y += line; break
        case Qt.Key_Up: y -= line; break
        case Qt.Key_PageDown: y += page; break
        case Qt.Key_PageUp: y -= page; break
        case Qt.Key_Home: y = 0; break
        case Qt.Key_End: y = end; break
        default: return
        }
        scroller.contentY = Math.min(Math.max(y, 0), end)
        event.accepted = true
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && sheet.modal.length > 0
        onActivated: sheet.closeRequested()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16

            PlainText {
                text: sheet.modal
                font: Fonts.headline
                Layout.fillWidth: true
            }
            TextButton {
                id: doneButton
                background: ButtonFace {
                    control: doneButton
                }
                objectName: "doneButton"
                text: "Done"
                highlighted: true
                // The sheet opens on its first control.
                focus: true
                Accessible.name: text
                onClicked: sheet.closeRequested()
                FocusRing {
                    control: doneButton
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Colors.alpha(Colors.foreground, 0.12)
        }

        Flickable {
            id: scroller
            objectName: "sheetBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: body.height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ValueScrollBar {
                objectName: "sheetScrollBar"
                policy: ScrollBar.AlwaysOn
                Accessible.name: sheet.modal + " scroll bar"
            }

            Loader {
                id: body
                width: scroller.width
                sourceComponent: sheet.modal === "Third-Party Software Acknowledgments" ? acknowledgments
                               : sheet.modal === "Privacy Policy" ? privacyPolicy : licenseTerms
            }
        }
    }

    Component {
        id: licenseTerms
        ProseContent {
            heading: "END USER LICENSE AGREEMENT (EULA)"
            prose: "Yoxel Verdo is free software, made by the Ulvano developers. This agreement "
                 + "tells you what you may do with it; it is the GNU General Public License, "
                 + "version 3 or (at your option) any later version, in plain words.\n\n"
                 + "1. GRANT OF LICENSE: You may use Yoxel Verdo for any purpose, study how it "
                 + "works, change it, and share it, changed or not, with anyone.\n\n"
                 + "2. CONDITIONS: When you share Yoxel Verdo or a work based on it, you share it "
                 + "under the same licence, with its source code and these notices, so that the "
                 + "people you share it with have the same freedoms. The libraries it uses keep "
                 + "their own licences, listed in the acknowledgments.\n\n"
                 + "3. DISCLAIMER OF WARRANTIES: Yoxel Verdo comes with no warranty, to the extent "
                 + "the law allows: it is provided as it is, without any promise that it fits a "
                 + "purpose or works without faults.\n\n"
                 + "4. LIMITATION OF LIABILITY: Unless the law requires it, no one who made or "
                 + "shared Yoxel Verdo is liable to you for damages arising from its use or from "
                 + "being unable to use it.\n\n"
                 + "The full text of the licence is in the LICENSE file that comes with the "
                 + "program's source, and at /usr/share/common-licenses/GPL-3 on Debian systems."
        }
    }
    Component {
        id: privacyPolicy
        ProseContent {
            heading: "PRIVACY POLICY & DATA PROTECTION"
            prose: "Yoxel Verdo, made by the Ulvano developers, works on your computer and on the "
                 + "devices you connect to it, and nowhere else.\n\n"
                 + "1. LOCAL PROCESSING: What Yoxel Verdo captures (a display, a window, or a "
                 + "file you import) is encoded on this computer and sent only to the devices you "
                 + "start streaming to, over USB or your local network. Touches from those devices "
                 + "come back the same way. Your settings stay in a file in your home folder.\n\n"
                 + "2. TELEMETRY: Yoxel Verdo collects no usage data, crash reports or statistics, "
                 + "and sends nothing to the Internet.\n\n"
                 + "3. NO PERSONAL DATA SHARING: Nothing about you, your screen or your devices is "
                 + "shared with the Ulvano developers or anyone else."
        }
    }
    Component {
        id: acknowledgments
        AcknowledgmentsContent {}
    }
}

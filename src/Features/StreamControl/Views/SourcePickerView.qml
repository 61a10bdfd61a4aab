pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Dialogs
import Ulvano.Input
import Ulvano.StreamControl.ViewModels

// The capture-source panel: a switch between displays, windows and imported media with their
// counts, Refresh, and a strip of cards for the chosen category. A local file dropped anywhere
// on the panel is imported as media. Every list and selection is the view model's.
Rectangle {
    id: root

    required property StreamControlViewModel viewModel
    // A file drag hovers over the panel.
    readonly property bool isDropTargeted: panelDrop.containsDrag && panelDrop.acceptsDrag
    readonly property int category: viewModel.selectedCategory

    implicitWidth: 640
    implicitHeight: layout.implicitHeight + 24
    radius: 12
    color: isDropTargeted ? Colors.alpha(Colors.accent, 0.12) : Colors.alpha(Colors.controlBackground, 0.5)
    border.width: isDropTargeted ? 2 : 1
    border.color: isDropTargeted ? Colors.accent : Colors.alpha(Colors.foreground, 0.06)
    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    Accessible.role: Accessible.Grouping
    Accessible.name: "Capture Source"

    // Imports the first dropped URL that names a local file; true when one was found (the drop is
    // then handled, whatever the import decides: a folder or a pipe is refused with an alert).
    function importDropped(urls: list<url>): bool {
        const chosen = root.viewModel.firstLocalFile(urls)
        if (String(chosen).length === 0) return false
        root.viewModel.importMediaUrl(chosen)
        return true
    }

    DropArea {
        id: panelDrop
        objectName: "panelDropArea"
        anchors.fill: parent
        property bool acceptsDrag: false
        onEntered: drag => {
            // A drag from the file manager offers text/uri-list among its formats.
            acceptsDrag = drag.keys.indexOf("text/uri-list") >= 0
            drag.accepted = acceptsDrag
        }
        onExited: acceptsDrag = false
        onDropped: drop => {
            acceptsDrag = false
            if (root.importDropped(drop.urls)) {
                drop.accept(Qt.CopyAction)
            } else {
                drop.accepted = false
            }
        }
    }

    FileChooser {
        id: fileDialog
        objectName: "mediaFileDialog"
        title: "Import Media"
        acceptLabel: "Import Media"
        message: "Please choose a supported image or video file."
        nameFilters: root.viewModel.mediaFileFilters
        surface: Colors.window
        text: Colors.primary
        secondaryText: Colors.secondary
        accent: Colors.accent
        onAccepted: file => root.viewModel.importMediaUrl(file)
    }

    Connections {
        target: root.viewModel
        function onMediaImportRequested() {
            fileDialog.folder = root.viewModel.lastImportFolder()
            fileDialog.open()
        }
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            id: headerRow
            objectName: "pickerHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            // 8, not 12: at the smallest window the title, the switch and Refresh just fit.
            spacing: 8

            Row {
                id: heading
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "rectangle.stack.badge.play"
                    points: 13
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Capture Source"
                    font: Fonts.semibold(13)
                    Accessible.role: Accessible.Heading
                }
            }

            SegmentedPicker {
                id: categorySwitch
                objectName: "categorySwitch"
                // 360 where the picker has the room; narrower at the smallest window (without
                // the segments' symbols, never below its labels), so that Refresh stays inside.
                // Worked out from the picker's width rather than left to the row to shrink: the
                // row does not always shrink it when Refresh appears and the width changes at once.
                Layout.preferredWidth: Math.max(compactWidth, Math.min(360, layout.width - 8 - heading.width
                    - (refreshButton.visible ? refreshButton.implicitWidth + headerRow.spacing : 0)
                    - 2 * headerRow.spacing))
                Layout.maximumWidth: 360
                Layout.minimumWidth: compactWidth
                accessibleLabel: "Capture Source"
                currentIndex: root.category
                segments: [
                    { text: "Displays (" + root.viewModel.displays.count + ")", symbol: "display" },
                    { text: "Windows (" + root.viewModel.windows.count + ")", symbol: "macwindow" },
                    { text: "Media (" + root.viewModel.mediaSources.count + ")", symbol: "photo.on.rectangle.angled" }
                ]
                onActivated: index => root.viewModel.selectedCategory = index
            }

            Item {
                Layout.fillWidth: true
            }

            PressButton {
                id: refreshButton
                objectName: "refreshButton"
                visible: root.category !== 2
                text: "Refresh"
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 4
                Accessible.role: Accessible.Button
                Accessible.name: text
                onClicked: root.viewModel.loadSources()

                background: Rectangle {
                    radius: height / 2
                    color: Colors.alpha(Colors.foreground, refreshButton.hovered ? 0.1 : 0.06)
                    border.width: (refreshButton.visualFocus || refreshButton.activeFocus && KeyboardUse.active) ? 2 : 0
                    border.color: Colors.accent
                }
                implicitWidth: refreshLabel.implicitWidth + leftPadding + rightPadding
                implicitHeight: refreshLabel.implicitHeight + topPadding + bottomPadding
                contentItem: Item {}
                Row {
                    id: refreshLabel
                    x: refreshButton.leftPadding
                    y: refreshButton.topPadding
                    spacing: 4
                    SymbolIcon {
                        id: refreshArrow
                        objectName: "refreshArrow"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "arrow.clockwise"
                        points: 11
                        // One full turn when a scan starts; the end of the scan shows nothing.
                        RotationAnimation on rotation {
                            id: spin
                            running: false
                            from: 0
                            to: 360
                            duration: 300
                            easing.type: Easing.InOutQuad
                        }
                    }
                    PlainText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: refreshButton.text
                        font: Fonts.regular(11)
                    }
                }

                Connections {
                    target: root.viewModel
                    function onIsScanningSourcesChanged() {
                        if (root.viewModel.isScanningSources && !spin.running) spin.restart()
                    }
                }
            }
        }

        // Displays.
        SourceStrip {
            objectName: "displaySection"
            visible: root.category === 0
            model: root.viewModel.displays
            selectedId: root.viewModel.selectedSourceId
            onSelect: sourceId => root.viewModel.selectSource(sourceId)
            title: "Displays"
            emptyIcon: "display.slash"
            emptyText: "No displays detected"
        }

        // Windows.
        SourceStrip {
            objectName: "windowSection"
            visible: root.category === 1
            model: root.viewModel.windows
            selectedId: root.viewModel.selectedSourceId
            onSelect: sourceId => root.viewModel.selectSource(sourceId)
            title: "Windows"
            emptyIcon: "macwindow.badge.plus"
            emptyText: "No active application windows found"
        }

        // Media: the import tile, a divider and the library.
        RowLayout {
            objectName: "mediaSection"
            visible: root.category === 2
            Layout.fillWidth: true
            spacing: 12

            MediaImportActionCard {
                id: importTile
                objectName: "importTile"
                title: "Import Media..."
                subtitle: "Supports: PNG, JPG, MP4, MOV, HEIC"
                symbolName: "arrow.down.doc.fill"
                accentColor: Colors.accent
                viewModel: root.viewModel
                onImportRequested: root.viewModel.importMedia()
                onDropUrl: url => root.viewModel.importMediaUrl(url)
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 75
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                color: Colors.alpha(Colors.foreground, 0.15)
            }

            EmptyPlaceholder {
                objectName: "mediaPlaceholder"
                visible: root.viewModel.mediaSources.count === 0
                icon: "photo.on.rectangle.angled"
                text: "No media imported yet. Click left or drag files from the file manager."
            }

            StripScroller {
                id: mediaScroll
                objectName: "mediaStrip"
                visible: root.viewModel.mediaSources.count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: mediaRow.implicitHeight + 8 + 12
                title: "Media"
                contentWidth: mediaRow.implicitWidth + 10
                contentHeight: mediaRow.implicitHeight + 8

                Row {
                    id: mediaRow
                    x: 2
                    y: 4
                    spacing: 12
                    Repeater {
                        id: mediaCards
                        model: root.viewModel.mediaSources
                        delegate: MediaThumbnailCard {
                            id: mediaCard
                            objectName: "mediaCard_" + sourceId
                            isSelected: root.viewModel.selectedSourceId === sourceId
                            onSelect: root.viewModel.selectSource(sourceId)
                            onRemove: {
                                // A card that holds the keyboard focus hands it on before it
                                // goes, to the card that takes its place, else the one before,
                                // else the import tile: it never falls to the strip in between.
                                let focused = Window.activeFocusItem
                                while (focused && focused !== mediaCard)
                                    focused = focused.parent
                                for (let i = 0; focused && i < mediaCards.count; ++i) {
                                    if (mediaCards.itemAt(i) !== mediaCard)
                                        continue
                                    const next = mediaCards.itemAt(i + 1) ?? mediaCards.itemAt(i - 1) ?? importTile
                                    next.forceActiveFocus(Qt.TabFocusReason)
                                }
                                root.viewModel.removeMediaSource(sourceId)
                            }
                            onRotate: root.viewModel.rotateMediaSource(sourceId)
                        }
                    }
                }
            }
        }
    }
}

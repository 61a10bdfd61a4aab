pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.Settings
import Ulvano.Settings.ViewModels

// The settings page: a heading, the general card on the left, the update and about cards on the
// right, and a footer. It keeps no state: controls write the view model only when the user acts.
ScrollView {
    id: page

    required property SettingsViewModelObject viewModel

    // A menu entry per raw text, keyed by it.
    function menuEntries(texts: var): var {
        const entries = []
        for (let i = 0; i < texts.length; ++i)
            entries.push({ key: texts[i], text: texts[i] })
        return entries
    }

    contentWidth: availableWidth
    // Shown for as long as there is something to scroll to, not only while scrolling.
    ScrollBar.vertical: ValueScrollBar {
        parent: page
        x: page.mirrored ? 0 : page.width - width
        y: page.topPadding
        height: page.availableHeight
        // Shown for as long as there is something to scroll to, not only while scrolling.
        policy: page.contentHeight > page.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        Accessible.name: "Settings scroll bar"
    }
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    Accessible.role: Accessible.Pane
    Accessible.name: "Settings"

    ColumnLayout {
        width: page.availableWidth
        spacing: 24

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 4
            PlainText {
                text: "Settings"
                font: Fonts.bold(26)
                Accessible.role: Accessible.Heading
            }
            Prose {
                objectName: "pageSubtitle"
                text: "Manage general preferences, software updates, and legal policies."
                font: Fonts.regular(13)
                color: Colors.secondary
                Layout.fillWidth: true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            spacing: 20

            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: 20

                SettingsContainerCard {
                    objectName: "generalCard"
                    title: "General"
                    systemIcon: "gearshape"

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 16

                        SettingRow {
                            title: "Theme Mode"
                            explanation: "Switch between dark and light appearance"
                            MenuPicker {
                                objectName: "themeMenu"
                                implicitWidth: 140
                                accessibleLabel: "Theme Mode"
                                accessibleExplanation: "Switch between dark and light appearance"
                                entries: page.menuEntries(page.viewModel.themeModes)
                                currentKey: page.viewModel.themeMode
                                onActivated: key => page.viewModel.themeMode = key
                            }
                        }
                        Divider {}
                        SettingRow {
                            title: "Close Window Action"
                            explanation: "Action when the main window close button is clicked"
                            MenuPicker {
                                objectName: "closeActionMenu"
                                implicitWidth: 170
                                accessibleLabel: "Close Window Action"
                                accessibleExplanation: "Action when the main window close button is clicked"
                                entries: page.menuEntries(page.viewModel.closeWindowActions)
                                currentKey: page.viewModel.closeWindowAction
                                onActivated: key => page.viewModel.closeWindowAction = key
                            }
                        }
                        Divider {}
                        SettingRow {
                            title: "JPEG Compression Preview"
                            badge: "Extra Resource Load"
                            explanation: "Render real-time encoded JPEG compression artifacts in viewport (requires additional codec resources)"
                            Switch {
                                id: compressionPreviewSwitch
                                indicator: SwitchKnob {
                                    control: compressionPreviewSwitch
                                }
                                objectName: "compressionPreviewSwitch"
                                checked: page.viewModel.jpegCompressionPreviewEnabled
                                Accessible.name: "JPEG Compression Preview"
                                Accessible.description: "Extra Resource Load. Render real-time encoded JPEG compression artifacts in viewport (requires additional codec resources)"
                                // A screen reader's press or toggle switches it as Space does (Return
                                // does through KeyboardUse). Functions, not Accessible handlers: the
                                // role already lists both actions, a handler would list each twice.
                                function accessiblePressAction() { toggle(); toggled() }
                                function accessibleToggleAction() { toggle(); toggled() }
                                onToggled: page.viewModel.jpegCompressionPreviewEnabled = checked
                                FocusRing {
                                    control: compressionPreviewSwitch
                                }
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: 20

                SettingsContainerCard {
                    objectName: "updateCard"
                    title: "Update"
                    systemIcon: "arrow.triangle.2.circlepath"

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 14

                        ColumnLayout {
                            spacing: 2
                            PlainText {
                                text: "Current Version"
                                font: Fonts.caption
                                color: Colors.secondary
                            }
                            PlainText {
                                objectName: "versionText"
                                text: "v" + page.viewModel.currentVersion
                                font: Fonts.monospaced(16, Font.Bold)
                            }
                            PlainText {
                                text: "Build " + page.viewModel.buildNumber
                                font: Fonts.caption
                                color: Colors.secondary
                            }
                        }
                        Divider {}
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Rectangle {
                                implicitWidth: 8
                                implicitHeight: 8
                                radius: 4
                                color: Colors.secondary
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 4
                            }
                            // No update service is built in: say so instead of claiming a result.
                            Prose {
                                objectName: "updateStatusText"
                                Layout.fillWidth: true
                                text: "This build has no update service of its own: updates come with the package or source it was installed from."
                                font: Fonts.regular(12)
                                color: Colors.secondary
                                wrapMode: Text.WordWrap
                                elide: Text.ElideNone
                            }
                        }
                    }
                }

                SettingsContainerCard {
                    objectName: "aboutCard"
                    title: "About"
                    systemIcon: "info.circle"
                    headerBadge: "Powered by Qt Quick"

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 14

                        Prose {
                            Layout.fillWidth: true
                            text: "Yoxel Verdo is a high-performance desktop screen streamer and virtual display management platform."
                            font: Fonts.regular(12)
                            color: Colors.secondary
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                        }
                        Divider {}
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            PolicyLinkRow {
                                objectName: "licenseTermsRow"
                                title: "License Terms"
                                subtitle: "End User License Agreement (EULA)"
                                symbolName: "doc.text"
                                onClicked: page.viewModel.activeModal = "License Terms"
                            }
                            PolicyLinkRow {
                                objectName: "privacyPolicyRow"
                                title: "Privacy Policy"
                                subtitle: "Data collection and user privacy policy"
                                symbolName: "hand.raised"
                                onClicked: page.viewModel.activeModal = "Privacy Policy"
                            }
                            PolicyLinkRow {
                                objectName: "acknowledgmentsRow"
                                title: "Third-Party Software Acknowledgments"
                                subtitle: LegalNotices.acknowledgmentsSummary
                                symbolName: "heart.text.square"
                                onClicked: page.viewModel.activeModal = "Third-Party Software Acknowledgments"
                            }
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 4
            Prose {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "The Ulvano developers"
                font: Fonts.semibold(12)
                color: Colors.secondary
            }
            Prose {
                objectName: "copyrightText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Copyright © " + LegalNotices.buildYear
                      + " the Ulvano developers. Free software under the GNU GPL, version 3 or later."
                font: Fonts.regular(11)
                color: Colors.secondary
            }
        }
    }

    // The one sheet of the page, open exactly while the view model names one. Escape or a click
    // outside closes it the same way Done does: by clearing the view model's modal. A dialog, so
    // that a screen reader meets one dialog named by its title; the sheet draws its own title.
    Dialog {
        id: sheetPopup
        objectName: "legalSheet"
        parent: Overlay.overlay
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        title: page.viewModel.activeModal
        header: null
        footer: null
        modal: true
        focus: true
        padding: 0
        topPadding: 0
        bottomPadding: 0
        closePolicy: Popup.CloseOnEscape
        // The overlay is not inside the page: the sheet takes the palette's theme itself.
        Material.theme: Colors.dark ? Material.Dark : Material.Light
        Material.accent: Colors.accent
        Overlay.modal: ModalScrim {}
        visible: page.viewModel.activeModal.length > 0
        // Cleared as the sheet starts to hide: a sheet chosen during the fade must stay open.
        onAboutToHide: if (page.viewModel.activeModal.length > 0) page.viewModel.activeModal = ""

        background: Rectangle {
            radius: 10
            color: Colors.window
            border.width: 1
            border.color: Colors.alpha(Colors.foreground, 0.12)
        }

        SettingsModalContainerView {
            objectName: "legalSheetContent"
            // Its Done button takes the focus as the sheet opens; the keys it leaves scroll the body.
            focus: true
            modal: page.viewModel.activeModal
            onCloseRequested: page.viewModel.activeModal = ""
        }
    }

    // Text of the page that labels no control: on the bus as a paragraph, which a screen
    // reader reads where the user reads it, not as a label of every group around it each time
    // the focus enters one.
    component Prose: PlainText {
        Accessible.role: Accessible.Paragraph
        Accessible.name: text
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Colors.alpha(Colors.foreground, 0.06)
    }

    // A setting: its title (with an optional warning badge) and explanation on the left, its
    // control on the right. The control is named by the title and described by the badge and
    // the explanation: a screen reader hears them with it, and its card is not read out whole
    // as the focus enters it, as loose labels of the card would be.
    component SettingRow: RowLayout {
        id: settingRow
        property string title
        property string explanation
        property string badge
        default property alias control: controlSlot.data

        Layout.fillWidth: true

        ColumnLayout {
            Layout.fillWidth: true
            spacing: settingRow.badge.length > 0 ? 3 : 2
            RowLayout {
                spacing: 6
                PlainText {
                    text: settingRow.title
                    font: Fonts.medium(13)
                    Accessible.ignored: true
                }
                Rectangle {
                    visible: settingRow.badge.length > 0
                    implicitWidth: badgeLabel.implicitWidth + 10
                    implicitHeight: badgeLabel.implicitHeight + 3
                    radius: height / 2
                    color: Colors.alpha(Colors.orange, 0.15)
                    PlainText {
                        id: badgeLabel
                        objectName: "settingBadgeText"
                        anchors.centerIn: parent
                        text: settingRow.badge
                        font: Fonts.semibold(9.5)
                        Accessible.ignored: true
                        // The light theme's orange is a fill colour: as small text on its own
                        // tint it reads at about 2.5:1, darkened at about 5:1.
                        color: Colors.dark ? Colors.orange : Qt.darker(Colors.orange, 1.5)
                    }
                }
            }
            PlainText {
                Layout.fillWidth: true
                text: settingRow.explanation
                font: Fonts.caption
                color: Colors.secondary
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                Accessible.ignored: true
            }
        }
        Item {
            id: controlSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}

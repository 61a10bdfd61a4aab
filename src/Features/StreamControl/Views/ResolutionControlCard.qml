import QtQuick
import QtQuick.Layouts
import Ulvano.Style
import Ulvano.StreamControl.ViewModels

// Target size and frame rate. The size menu lists the connected devices' own sizes, a divider
// and the presets; the chosen entry is the one of equal width and height, and a size that is no
// longer offered still shows its name.
ControlCard {
    id: card

    required property StreamControlViewModel viewModel

    title: "Resolution & Refresh Rate"
    icon: "aspectratio"
    contentSpacing: 12

    RowsSnapshot {
        id: resolutionRows
        model: card.viewModel.resolutions
        roles: ["name", "isDeviceSpecific", "deviceIcon", "rawValue"]
    }

    RowsSnapshot {
        id: frameRateRows
        model: card.viewModel.frameRates
        roles: ["optionId", "value"]
    }

    function resolutionEntries(rows: var): var {
        const entries = []
        const devices = rows.filter(row => row.isDeviceSpecific)
        for (const row of devices)
            entries.push({ key: row.rawValue, text: row.name,
                           symbol: row.deviceIcon.length > 0 ? row.deviceIcon : "ipad.and.iphone" })
        if (devices.length > 0)
            entries.push({ divider: true })
        for (const row of rows.filter(row => !row.isDeviceSpecific))
            entries.push({ key: row.rawValue, text: row.name, symbol: "display" })
        return entries
    }

    function frameRateEntries(rows: var): var {
        return rows.map(row => ({ key: row.optionId, text: Format.integer(row.value) + " FPS", symbol: "" }))
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        PlainText {
            text: "Select target streaming resolution:"
            font: Fonts.caption
            color: Colors.secondary
        }
        MenuPicker {
            objectName: "resolutionMenu"
            Layout.fillWidth: true
            accessibleLabel: "Target streaming resolution"
            entries: card.resolutionEntries(resolutionRows.rows)
            currentKey: card.viewModel.selectedResolutionText
            fallbackText: card.viewModel.selectedResolutionName
            fallbackSymbol: "display"
            onActivated: key => card.viewModel.selectResolutionAt(card.viewModel.resolutions.indexOf(key))
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Colors.alpha(Colors.foreground, 0.1)
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        PlainText {
            text: "Target frame rate:"
            font: Fonts.caption
            color: Colors.secondary
        }
        MenuPicker {
            objectName: "frameRateMenu"
            Layout.fillWidth: true
            accessibleLabel: "Target frame rate"
            entries: card.frameRateEntries(frameRateRows.rows)
            currentKey: Format.integer(card.viewModel.selectedFPS)
            fallbackText: Format.integer(card.viewModel.selectedFPS) + " FPS"
            onActivated: key => card.viewModel.selectFrameRateAt(card.viewModel.frameRates.indexOf(key))
        }
    }
}

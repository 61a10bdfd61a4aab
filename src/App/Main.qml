import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window

    title: "Ulvano"
    width: 1240
    height: 780
    minimumWidth: 1120
    minimumHeight: 700
    visible: true

    Material.theme: appearance ? appearance.materialTheme : Material.System
}

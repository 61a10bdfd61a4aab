import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
// The application's own C++ types (AppearanceSink): the engine needs the import at run time.
import Ulvano
import Ulvano.Style

ApplicationWindow {
    id: window

    required property AppearanceSink appearance

    title: "Ulvano"
    width: 1240
    height: 780
    minimumWidth: 1120
    minimumHeight: 700
    visible: true

    Material.theme: appearance.materialTheme
    Material.accent: Colors.accent
    color: Colors.window

    // The palette follows the theme Material resolved (System becomes Light or Dark).
    Binding {
        target: Colors
        property: "dark"
        value: window.Material.theme === Material.Dark
    }
}

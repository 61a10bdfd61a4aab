import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window

    title: "Ulvano"
    width: 1240
    height: 780
    minimumWidth: 1120
    minimumHeight: 700
    visible: true
}

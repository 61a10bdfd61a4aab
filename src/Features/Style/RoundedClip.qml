import QtQuick

// Clips the item it is the layer effect of to a rounded rectangle of `radius`:
//     layer.enabled: item.GraphicsInfo.shaderType === GraphicsInfo.RhiShader
//     layer.effect: RoundedClip { radius: 8 }
// The software scene graph runs no shaders (an item with a layer effect would vanish there), so
// an item turns its layer on only where the scene graph draws with shaders, and keeps a plain
// rectangular clip otherwise.
ShaderEffect {
    property real radius: 8
    // The item drawn into a texture; the layer sets it.
    property var source
    readonly property size itemSize: Qt.size(width, height)

    fragmentShader: "qrc:/ulvano/style/shaders/roundedclip.frag.qsb"
}

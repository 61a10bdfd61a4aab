#pragma once

#include <QString>

namespace ulvano {

// Which renderer draws the windows. Where OpenGL is drawn by the processor (Mesa's llvmpipe on
// a virtual machine, or a desktop without a working GPU driver), the scene graph's software
// renderer draws the same window at a fraction of the cost: it repaints only what changed,
// where OpenGL repaints the whole window every frame with eight rasteriser threads.
class SceneGraphBackend {
public:
    // The OpenGL renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)"), empty when OpenGL does
    // not start. Needs a QGuiApplication.
    static QString openGLRenderer();
    // Whether `renderer` names one that draws on the processor.
    static bool isSoftwareRenderer(const QString& renderer);
    // Whether the software renderer draws, given what openGLRenderer() found: where OpenGL
    // draws on the processor, and where it does not start at all (no GPU driver, no GLX), as
    // the OpenGL renderer would end the process at the first window.
    static bool needsSoftwareRenderer(const QString& renderer);
    // Before the first window: picks the software renderer where needsSoftwareRenderer() says
    // so, unless the environment chose a backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Returns
    // whether it did.
    static bool chooseForThisMachine();
};

}  // namespace ulvano

#include "App/SceneGraphBackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "Platform/Log/Log.h"

namespace ulvano {

QString SceneGraphBackend::openGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name != nullptr ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

bool SceneGraphBackend::isSoftwareRenderer(const QString& renderer) {
    const QString name = renderer.toLower();
    return name.contains(QLatin1String("llvmpipe")) || name.contains(QLatin1String("softpipe")) ||
           name.contains(QLatin1String("software rasterizer")) || name.contains(QLatin1String("swrast"));
}

bool SceneGraphBackend::needsSoftwareRenderer(const QString& renderer) {
    return renderer.isEmpty() || isSoftwareRenderer(renderer);
}

bool SceneGraphBackend::chooseForThisMachine() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return false;
    const QString renderer = openGLRenderer();
    if (!needsSoftwareRenderer(renderer)) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (renderer.isEmpty()) {
        Log::info("[UlvanoApp] OpenGL does not start here: the windows use the software renderer");
    } else {
        Log::info("[UlvanoApp] OpenGL draws on the processor (%s): the windows use the software renderer",
                  renderer.toUtf8().constData());
    }
    return true;
}

}  // namespace ulvano

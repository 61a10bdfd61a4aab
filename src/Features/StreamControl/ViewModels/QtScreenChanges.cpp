/*
 * Funnels the Qt signals about screens into one handler and reads the current refresh rates. A
 * helper object serves as context for all the connections, so deleting it when the subscription
 * ends cuts them together.
 */
#include "Features/StreamControl/ViewModels/QtScreenChanges.h"

#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>

namespace ulvano {

namespace {

void watchScreen(QObject* context, QScreen* screen, const std::function<void()>& handler) {
    QObject::connect(screen, &QScreen::refreshRateChanged, context, [handler](qreal) { handler(); });
    QObject::connect(screen, &QScreen::geometryChanged, context, [handler](const QRect&) { handler(); });
}

}  // namespace

Subscription observeQtScreenChanges(std::function<void()> handler) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application or a handler there is nothing to observe, and the subscription is
    // empty.
    if (!app || !handler) return Subscription();
    // Owns the connections: they end with it.
    QPointer<QObject> context = new QObject(app);
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(context, screen, handler);
    QObject::connect(app, &QGuiApplication::screenAdded, context, [context, handler](QScreen* screen) {
        // A screen added later needs its own rate and geometry connections; the loop above covered
        // only those present at the start.
        if (context) watchScreen(context, screen, handler);
        handler();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, context, [handler](QScreen*) { handler(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, context, [handler](QScreen*) { handler(); });
    // The application is the context's parent and may delete it first; the QPointer is then null
    // and the delete does nothing.
    return Subscription([context] { delete context.data(); });
}

std::vector<double> qtScreenRefreshRates() {
    std::vector<double> rates;
    for (const QScreen* screen : QGuiApplication::screens()) rates.push_back(screen->refreshRate());
    return rates;
}

}  // namespace ulvano

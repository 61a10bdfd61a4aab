/*
 * Adapts the shared model to Qt: its notifications become signals, and the getters read and format
 * its current values at the moment of the call. No figure is cached here, so a binding that
 * re-evaluates after metricsChanged sees what the model holds then. The refresh rate travels the
 * other way, from the primary screen through applyRefreshRate() into the model's metrics interval.
 */
#include "Features/Preview/ViewModels/PreviewViewModelObject.h"

#include <cstdio>

#include <QGuiApplication>
#include <QScreen>

namespace ulvano {

namespace {

// The format must consume exactly one double. Text beyond 63 characters is cut; "%.1f ms" with
// 12.34 gives "12.3 ms".
QString formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromUtf8(text);
}

}  // namespace

PreviewViewModelObject::PreviewViewModelObject(std::shared_ptr<PreviewViewModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
    // The callbacks capture this, while the model is shared and may outlive this object; holding
    // the subscriptions as a member ends them with it.
    subscriptions_.push_back(model_->metricsChanged().subscribe([this](const std::monostate&) { emit metricsChanged(); }));
    subscriptions_.push_back(model_->isHUDVisible.subscribe([this](bool) { emit isHUDVisibleChanged(); }));
    subscriptions_.push_back(model_->isStreamingActive.subscribe([this](bool) { emit isStreamingActiveChanged(); }));
}

PreviewViewModelObject::~PreviewViewModelObject() = default;

double PreviewViewModelObject::fps() const { return model_->fps.get(); }
double PreviewViewModelObject::latencyMs() const { return model_->latencyMs.get(); }
double PreviewViewModelObject::bitrateMbps() const { return model_->bitrateMbps.get(); }
qint64 PreviewViewModelObject::droppedFrames() const { return model_->droppedFrames.get(); }
double PreviewViewModelObject::cpuUsage() const { return model_->cpuUsage.get(); }
double PreviewViewModelObject::gpuUsage() const { return model_->gpuUsage.get(); }
QString PreviewViewModelObject::currentResolution() const {
    return QString::fromStdString(model_->currentResolution.get());
}
QString PreviewViewModelObject::fpsText() const { return formatted("%.0f", fps()); }
QString PreviewViewModelObject::latencyText() const { return formatted("%.1f ms", latencyMs()); }
QString PreviewViewModelObject::bitrateText() const { return formatted("%.1f Mbps", bitrateMbps()); }
QString PreviewViewModelObject::droppedFramesText() const { return QString::number(droppedFrames()); }
QString PreviewViewModelObject::cpuUsageText() const { return formatted("%.1f%%", cpuUsage()); }
QString PreviewViewModelObject::gpuUsageText() const { return formatted("%.1f%%", gpuUsage()); }
bool PreviewViewModelObject::isHUDVisible() const { return model_->isHUDVisible.get(); }
bool PreviewViewModelObject::isStreamingActive() const { return model_->isStreamingActive.get(); }

void PreviewViewModelObject::toggleHUD() { model_->toggleHUD(); }

void PreviewViewModelObject::applyRefreshRate(double hertz) {
    // Xvfb and some drivers report 0: a 60 Hz screen is the safe guess.
    const double rate = hertz >= 1 ? hertz : 60.0;
    // The division is cut to whole nanoseconds: 60 Hz gives 16,666,666 and 144 Hz gives 6,944,444.
    // As the rate is at least 1 here, the interval is at most one second.
    model_->setMetricsInterval(std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate)));
}

void PreviewViewModelObject::followScreenRefreshRate() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    const auto follow = [this](QScreen* screen) {
        // There may be no primary screen; the interval then stays as it was until
        // primaryScreenChanged brings one.
        if (!screen) return;
        applyRefreshRate(screen->refreshRate());
        connect(screen, &QScreen::refreshRateChanged, this, [this, screen](qreal hertz) {
            // Connections to earlier primary screens remain after a switch, so a rate change
            // counts only while its sender is the primary screen.
            if (screen == QGuiApplication::primaryScreen()) applyRefreshRate(hertz);
        });
    };
    follow(QGuiApplication::primaryScreen());
    connect(app, &QGuiApplication::primaryScreenChanged, this, follow);
}

Subscription PreviewViewModelObject::subscribeFrames(std::function<void(const StreamRenderFrame&)> handler) const {
    // The subscription is not kept in subscriptions_: the caller owns it, and dropping it ends the
    // delivery.
    return model_->frameSubject().subscribe(std::move(handler));
}

}  // namespace ulvano

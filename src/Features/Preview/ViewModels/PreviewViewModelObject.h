#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano {

// The QML face of PreviewViewModel. The figures change together, at most once per metrics
// interval, announced by the one signal metricsChanged. Pictures do not pass through QML: the
// preview surface subscribes to the model's frame subject (subscribeFrames) on the GUI thread.
class PreviewViewModelObject final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PreviewViewModel)
    QML_UNCREATABLE("Made by the application")

    Q_PROPERTY(double fps READ fps NOTIFY metricsChanged)
    Q_PROPERTY(double latencyMs READ latencyMs NOTIFY metricsChanged)
    Q_PROPERTY(double bitrateMbps READ bitrateMbps NOTIFY metricsChanged)
    Q_PROPERTY(qint64 droppedFrames READ droppedFrames NOTIFY metricsChanged)
    Q_PROPERTY(double cpuUsage READ cpuUsage NOTIFY metricsChanged)
    Q_PROPERTY(double gpuUsage READ gpuUsage NOTIFY metricsChanged)
    Q_PROPERTY(QString currentResolution READ currentResolution NOTIFY metricsChanged)
    // Texts of the readout, formatted here with printf formats ("%.1f" and the like).
    Q_PROPERTY(QString fpsText READ fpsText NOTIFY metricsChanged)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY metricsChanged)
    Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY metricsChanged)
    Q_PROPERTY(QString droppedFramesText READ droppedFramesText NOTIFY metricsChanged)
    Q_PROPERTY(QString cpuUsageText READ cpuUsageText NOTIFY metricsChanged)
    Q_PROPERTY(QString gpuUsageText READ gpuUsageText NOTIFY metricsChanged)
    Q_PROPERTY(bool isHUDVisible READ isHUDVisible NOTIFY isHUDVisibleChanged)
    Q_PROPERTY(bool isStreamingActive READ isStreamingActive NOTIFY isStreamingActiveChanged)

public:
    explicit PreviewViewModelObject(std::shared_ptr<PreviewViewModel> model, QObject* parent = nullptr);
    ~PreviewViewModelObject() override;

    const std::shared_ptr<PreviewViewModel>& model() const { return model_; }

    double fps() const;
    double latencyMs() const;
    double bitrateMbps() const;
    qint64 droppedFrames() const;
    double cpuUsage() const;
    double gpuUsage() const;
    QString currentResolution() const;
    QString fpsText() const;
    QString latencyText() const;
    QString bitrateText() const;
    QString droppedFramesText() const;
    QString cpuUsageText() const;
    QString gpuUsageText() const;
    bool isHUDVisible() const;
    bool isStreamingActive() const;

    Q_INVOKABLE void toggleHUD();

    // Figures change at most once per refresh of the primary screen (60 Hz when the server does
    // not say), following later changes of that screen. Needs a QGuiApplication.
    void followScreenRefreshRate();

    // For the preview surface (C++): every picture handed to the screen, on the GUI thread.
    [[nodiscard]] Subscription subscribeFrames(std::function<void(const StreamRenderFrame&)> handler) const;

signals:
    void metricsChanged();
    void isHUDVisibleChanged();
    void isStreamingActiveChanged();

private:
    void applyRefreshRate(double hertz);

    const std::shared_ptr<PreviewViewModel> model_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace ulvano

#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// The preview card's and the readout's numbers as QML reads them (singleton `PreviewFormatter`
// of Ulvano.Preview): texts made with printf formats, colours as palette names ("green",
// "primary", ...), the viewport's fitted size. It only forwards to previewformat.
class PreviewFormatter final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PreviewFormatter(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE static QString formatTime(double seconds);
    Q_INVOKABLE static double previewAspectRatio(qint64 width, qint64 height);
    // The target line: "1920 × 1080 (16:9)"; "0 × 0" has no ratio to name.
    Q_INVOKABLE static QString targetLine(qint64 width, qint64 height);
    Q_INVOKABLE static QSizeF fitSize(double viewportWidth, double viewportHeight, double ratio);
    // printf with one number, e.g. ("%.1f", 12.25).
    Q_INVOKABLE static QString printf(const QString& format, double value);
    Q_INVOKABLE static QString wholeFps(double fps);

    Q_INVOKABLE static QString compactFpsTone(double fps);
    Q_INVOKABLE static QString compactLatencyTone(double latencyMs);
    Q_INVOKABLE static QString compactCpuTone(double cpuUsage);
    Q_INVOKABLE static QString fullFpsTone(double fps);
    Q_INVOKABLE static QString fullLatencyTone(double latencyMs);
    Q_INVOKABLE static QString fullDroppedTone(qint64 droppedFrames);
    Q_INVOKABLE static QString fullCpuTone(double cpuUsage);
    Q_INVOKABLE static QString fullGpuTone(double gpuUsage);
};

}  // namespace ulvano

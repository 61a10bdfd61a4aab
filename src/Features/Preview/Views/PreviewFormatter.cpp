/*
 * Hands the formatting rules of previewformat to QML: arguments arrive as Qt types, the plain C++
 * functions do the arithmetic and choose the tones, and the results go back as QString, QSizeF or
 * double. A tone crosses as its palette name, through the one helper below. Two methods do more
 * than forward: the target line is put together here, and a printf format is checked before it is
 * passed on. Nothing is stored between calls, so their order does not matter.
 */
#include "Features/Preview/Views/PreviewFormatter.h"

#include "Features/Preview/Views/PreviewFormat.h"
#include "Shared/CommonTypes/ResolutionOption.h"

namespace ulvano {

namespace pf = previewformat;

namespace {
QString tone(pf::Tone value) { return QString::fromLatin1(pf::toneName(value)); }
}  // namespace

QString PreviewFormatter::formatTime(double seconds) { return QString::fromStdString(pf::formatTime(seconds)); }

double PreviewFormatter::previewAspectRatio(qint64 width, qint64 height) {
    return pf::previewAspectRatio(width, height);
}

QString PreviewFormatter::targetLine(qint64 width, qint64 height) {
    QString line = QString::number(width) + QStringLiteral(" \u00d7 ") + QString::number(height);
    // Both sides must be above 0: 1920 × 0 stays without a ratio just as 0 × 0 does.
    if (width > 0 && height > 0) {
        line += QStringLiteral(" (") + QString::fromStdString(ResolutionOption::computeAspectRatio(width, height)) +
                QStringLiteral(")");
    }
    return line;
}

QSizeF PreviewFormatter::fitSize(double viewportWidth, double viewportHeight, double ratio) {
    const auto size = pf::fitSize(viewportWidth, viewportHeight, ratio);
    return {size.width, size.height};
}

QString PreviewFormatter::printf(const QString& format, double value) {
    // Only one floating-point conversion may be asked for: anything else would read arguments
    // printf was never given.
    const QByteArray bytes = format.toUtf8();
    // For "%.1f ms" the scan meets "%" at 0, passes over ".1", accepts "f" at 3 and counts one
    // conversion.
    int conversions = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') continue;
        // "%%" prints a percent sign and takes no argument. Both bytes are skipped, or the second
        // would be read as the start of a conversion; "%.0f%%" therefore counts one.
        if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < bytes.size() && (bytes[j] == '.' || (bytes[j] >= '0' && bytes[j] <= '9'))) ++j;
        // Flags, "*", length letters, "%d", "%s" and a "%" at the very end all stop here and give
        // an empty string.
        if (j >= bytes.size() || (bytes[j] != 'f' && bytes[j] != 'e' && bytes[j] != 'g')) return {};
        ++conversions;
        i = j;
    }
    // A format without a conversion, or with two such as "%f %f", gives an empty string as well.
    if (conversions != 1) return {};
    return QString::fromStdString(pf::printfText(bytes.constData(), value));
}

QString PreviewFormatter::wholeFps(double fps) { return QString::fromStdString(pf::wholeFpsText(fps)); }

QString PreviewFormatter::compactFpsTone(double fps) { return tone(pf::compactFpsTone(fps)); }
QString PreviewFormatter::compactLatencyTone(double latencyMs) { return tone(pf::compactLatencyTone(latencyMs)); }
QString PreviewFormatter::compactCpuTone(double cpuUsage) { return tone(pf::compactCpuTone(cpuUsage)); }
QString PreviewFormatter::fullFpsTone(double fps) { return tone(pf::fullFpsTone(fps)); }
QString PreviewFormatter::fullLatencyTone(double latencyMs) { return tone(pf::fullLatencyTone(latencyMs)); }
QString PreviewFormatter::fullDroppedTone(qint64 droppedFrames) { return tone(pf::fullDroppedTone(droppedFrames)); }
QString PreviewFormatter::fullCpuTone(double cpuUsage) { return tone(pf::fullCpuTone(cpuUsage)); }
QString PreviewFormatter::fullGpuTone(double gpuUsage) { return tone(pf::fullGpuTone(gpuUsage)); }

}  // namespace ulvano

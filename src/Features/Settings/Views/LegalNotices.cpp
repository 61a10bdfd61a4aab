/*
 * Reads the acknowledgments once, in the constructor, from a JSON array in the Qt resources, and
 * keeps them as a list of maps for QML along with a one-line summary of short names. A resource
 * that cannot be opened or parsed is logged and leaves both empty, so the object is still usable.
 */
#include "LegalNotices.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "Platform/Log/Log.h"

namespace ulvano {

LegalNotices::LegalNotices(QObject* parent) : QObject(parent) {
    QFile file(QStringLiteral(":/Ulvano/Settings/acknowledgments.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        Log::error("[LegalNotices] The acknowledgments are missing from the build");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON with an object at the top is turned away too: only an array is accepted.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        Log::error("[LegalNotices] The acknowledgments do not parse: %s", qPrintable(error.errorString()));
        return;
    }
    QStringList named;
    for (const QJsonValue& value : document.array()) {
        // An element that is not an object becomes an empty one, and a missing field an empty
        // string, so each element still adds a map with all six keys.
        const QJsonObject entry = value.toObject();
        acknowledgments_.append(QVariantMap{
            {QStringLiteral("name"), entry.value(QStringLiteral("name")).toString()},
            {QStringLiteral("license"), entry.value(QStringLiteral("license")).toString()},
            {QStringLiteral("description"), entry.value(QStringLiteral("description")).toString()},
            {QStringLiteral("copyright"), entry.value(QStringLiteral("copyright")).toString()},
            {QStringLiteral("notice"), entry.value(QStringLiteral("notice")).toString()},
            {QStringLiteral("copyrightFile"), entry.value(QStringLiteral("copyrightFile")).toString()},
        });
        // An entry without a short name stays in the full list and is left out of the summary
        // only.
        const QString shortName = entry.value(QStringLiteral("shortName")).toString();
        if (!shortName.isEmpty()) named.append(shortName);
    }
    // Short names "Qt 6" and "FFmpeg" give "Qt 6, FFmpeg licenses", in file order.
    summary_ = named.join(QStringLiteral(", ")) + QStringLiteral(" licenses");
}

// A macro, so the year is fixed when this source is compiled.
int LegalNotices::buildYear() const { return ULVANO_BUILD_YEAR; }

}  // namespace ulvano

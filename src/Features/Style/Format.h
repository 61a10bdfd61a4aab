#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// Numbers for the screens, formatted with printf: JavaScript's toFixed rounds some halves the
// other way (72.5 and 0.125 among them), and the texts must match the C++ side exactly.
class Format final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Format(QObject* parent = nullptr) : QObject(parent) {}

    // printf("%.*f", decimals, value); decimals are clamped to 0...9, non-finite values read "-".
    Q_INVOKABLE static QString fixed(double value, int decimals);
    // A whole number in plain decimal without grouping.
    Q_INVOKABLE static QString integer(qint64 value);
};

}  // namespace ulvano

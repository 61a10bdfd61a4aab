#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// What the legal sheets show that comes from the build rather than from prose: the
// acknowledgments of the libraries the application links (one data file, held to the binary by
// a test) and the year the build was made.
class LegalNotices final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Each element: { name, license, description, copyright, notice, copyrightFile }.
    Q_PROPERTY(QVariantList acknowledgments READ acknowledgments CONSTANT)
    // The libraries named in the about card's link row, e.g. "Qt 6, FFmpeg, x264 ... licenses".
    Q_PROPERTY(QString acknowledgmentsSummary READ acknowledgmentsSummary CONSTANT)
    Q_PROPERTY(int buildYear READ buildYear CONSTANT)

public:
    explicit LegalNotices(QObject* parent = nullptr);

    QVariantList acknowledgments() const { return acknowledgments_; }
    QString acknowledgmentsSummary() const { return summary_; }
    int buildYear() const;

private:
    QVariantList acknowledgments_;
    QString summary_;
};

}  // namespace ulvano

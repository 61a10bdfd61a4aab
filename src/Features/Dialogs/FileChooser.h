#pragma once

#include <memory>

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QFileDialog;

namespace ulvano {

// A dialog that chooses one existing file: the desktop's own file chooser where the platform
// theme offers one (GTK's, or the XDG desktop portal's), else Qt's widget dialog. The widget
// dialog is painted without the scene graph, so it reads whole on either one, and every button
// and list entry is a named accessible of its own; it takes the window's colours.
// Declared inside an Item, it sits over that item's window.
class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title MEMBER title_)
    Q_PROPERTY(QString acceptLabel MEMBER acceptLabel_)
    // "Name (*.a *.b)" filters; the dialog shows only each filter's name.
    Q_PROPERTY(QStringList nameFilters MEMBER nameFilters_)
    // The window's colours: surface, text, dimmer text and accent.
    Q_PROPERTY(QColor surface MEMBER surface_)
    Q_PROPERTY(QColor text MEMBER text_)
    Q_PROPERTY(QColor secondaryText MEMBER secondaryText_)
    Q_PROPERTY(QColor accent MEMBER accent_)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    explicit FileChooser(QObject* parent = nullptr);
    ~FileChooser() override;

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    bool isVisible() const;

signals:
    void accepted(const QUrl& file);
    void rejected();
    void visibleChanged();

private:
    QString title_;
    QString acceptLabel_;
    QStringList nameFilters_;
    QColor surface_, text_, secondaryText_, accent_;
    // Made at the first open and kept, so that it opens again in the folder it was left in.
    std::unique_ptr<QFileDialog> dialog_;
    bool visible_ = false;
};

}  // namespace ulvano

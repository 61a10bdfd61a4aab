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
//
// Each open makes a new dialog, which starts on its name field in `folder`, and the dialog goes
// when it closes: nothing of the last choice (a typed name, a chosen or focused entry) is left
// to start the next one with, or on the accessibility bus while no dialog is shown.
class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title MEMBER title_)
    // The accept button's text, kept whatever the user types (Qt's dialog would say "Open" for
    // a typed folder).
    Q_PROPERTY(QString acceptLabel MEMBER acceptLabel_)
    // A line shown under the dialog's fields, which a screen reader reads with its title (the
    // desktop's own dialogs have no place for it).
    Q_PROPERTY(QString message MEMBER message_)
    // Where the next open starts; without one, or when it is gone, the pictures folder, else
    // the home folder (never the process's working folder).
    Q_PROPERTY(QUrl folder MEMBER folder_)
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
    QString startFolder() const;
    // Puts the accept button's text back where the dialog changed it.
    void keepAcceptLabel();

    QString title_;
    QString acceptLabel_;
    QString message_;
    QUrl folder_;
    QStringList nameFilters_;
    QColor surface_, text_, secondaryText_, accent_;
    // The open dialog; none while closed.
    std::unique_ptr<QFileDialog> dialog_;
    bool visible_ = false;
};

}  // namespace ulvano

#include "Features/Dialogs/FileChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include "Features/Style/WidgetPalette.h"

namespace ulvano {

FileChooser::FileChooser(QObject* parent) : QObject(parent) {}

FileChooser::~FileChooser() = default;

void FileChooser::open() {
    // A widget dialog needs a QApplication; without one (a QML-only host) nothing opens.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        emit rejected();
        return;
    }
    if (!dialog_) {
        dialog_ = std::make_unique<QFileDialog>();
        dialog_->setFileMode(QFileDialog::ExistingFile);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        // Room for the detail columns to read whole.
        dialog_->resize(780, 480);
        dialog_->setWindowModality(Qt::ApplicationModal);
        // The patterns spell every extension in both cases; the name says it better.
        dialog_->setOption(QFileDialog::HideNameFilterDetails);
        connect(dialog_.get(), &QFileDialog::accepted, this, [this] {
            const QList<QUrl> chosen = dialog_->selectedUrls();
            if (!chosen.isEmpty()) emit accepted(chosen.first());
        });
        connect(dialog_.get(), &QFileDialog::rejected, this, &FileChooser::rejected);
        connect(dialog_.get(), &QFileDialog::finished, this, [this] {
            visible_ = false;
            emit visibleChanged();
        });
    }
    if (visible_) return;
    dialog_->setWindowTitle(title_);
    dialog_->setLabelText(QFileDialog::Accept, acceptLabel_);
    dialog_->setNameFilters(nameFilters_);
    if (surface_.isValid() && text_.isValid())
        dialog_->setPalette(widgetPalette(surface_, text_, secondaryText_.isValid() ? secondaryText_ : text_,
                                          accent_.isValid() ? accent_ : text_));
    // Over the window of the item it is declared in, as that window's dialog.
    if (const auto* item = qobject_cast<QQuickItem*>(parent()); item && item->window()) {
        dialog_->winId();
        if (QWindow* handle = dialog_->windowHandle()) handle->setTransientParent(item->window());
    }
    visible_ = true;
    emit visibleChanged();
    dialog_->open();
}

void FileChooser::close() {
    if (dialog_ && visible_) dialog_->reject();
}

bool FileChooser::isVisible() const { return visible_; }

}  // namespace ulvano

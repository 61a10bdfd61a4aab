#include "Features/Dialogs/FileChooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include "Features/Style/WidgetPalette.h"

namespace ulvano {
namespace {

// The name-completion lists of the widget dialog: top-level popups of their own, outside the
// dialog's window.
QList<QAbstractItemView*> completionLists(QFileDialog& dialog) {
    QList<QAbstractItemView*> lists;
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        if (QAbstractItemView* list = completer->popup()) lists << list;
    return lists;
}

// Size, type and date read whole; the name takes the width that is left.
void fitDetailColumns(QFileDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details) return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

}  // namespace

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
        // Modal to the window it sits over only: the tray menu, and its Quit, still work.
        dialog_->setWindowModality(Qt::WindowModal);
        // The patterns spell every extension in both cases; the name says it better.
        dialog_->setOption(QFileDialog::HideNameFilterDetails);
        connect(dialog_.get(), &QFileDialog::accepted, this, [this] {
            const QList<QUrl> chosen = dialog_->selectedUrls();
            if (!chosen.isEmpty()) emit accepted(chosen.first());
        });
        connect(dialog_.get(), &QFileDialog::rejected, this, &FileChooser::rejected);
        connect(dialog_.get(), &QFileDialog::finished, this, [this] {
            // A completion list still open (a name typed, then Return) would stay over the window
            // holding the keyboard and the pointer.
            for (QAbstractItemView* list : completionLists(*dialog_)) list->hide();
            visible_ = false;
            emit visibleChanged();
        });
    }
    if (visible_) return;
    // A name typed or a file chosen last time is not the start of the next choice: a name
    // typed now would be added to the old one, or Return would take the old file's entry.
    if (auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    for (QAbstractItemView* view : dialog_->findChildren<QAbstractItemView*>()) view->clearSelection();
    for (QAbstractItemView* list : completionLists(*dialog_)) list->clearSelection();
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
    // The widget dialog makes its parts when it first shows.
    fitDetailColumns(*dialog_);
    for (QAbstractItemView* list : completionLists(*dialog_)) list->setPalette(dialog_->palette());
}

void FileChooser::close() {
    if (dialog_ && visible_) dialog_->reject();
}

bool FileChooser::isVisible() const { return visible_; }

}  // namespace ulvano

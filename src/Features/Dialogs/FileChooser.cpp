#include "Features/Dialogs/FileChooser.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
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

QString FileChooser::startFolder() const {
    if (folder_.isLocalFile() && QFileInfo(folder_.toLocalFile()).isDir()) return folder_.toLocalFile();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

void FileChooser::keepAcceptLabel() {
    if (!dialog_ || acceptLabel_.isEmpty()) return;
    auto* buttons = dialog_->findChild<QDialogButtonBox*>();
    if (!buttons) return;
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && button->text() != acceptLabel_) {
            dialog_->setLabelText(QFileDialog::Accept, acceptLabel_);
            return;
        }
    }
}

void FileChooser::open() {
    // A widget dialog needs a QApplication; without one (a QML-only host) nothing opens.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        emit rejected();
        return;
    }
    if (visible_) return;
    dialog_ = std::make_unique<QFileDialog>(nullptr, title_, startFolder());
    QFileDialog* dialog = dialog_.get();
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Room for the detail columns to read whole.
    dialog->resize(780, 480);
    // Modal to the window it sits over only: the tray menu, and its Quit, still work.
    dialog->setWindowModality(Qt::WindowModal);
    // The patterns spell every extension in both cases; the name says it better.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel_);
    dialog->setNameFilters(nameFilters_);
    if (!message_.isEmpty()) {
        // A screen reader reads it with the dialog's title when the dialog opens.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* line = new QLabel(message_, dialog);
            line->setObjectName(QStringLiteral("messageLabel"));
            line->setWordWrap(true);
            line->setTextFormat(Qt::PlainText);
            grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (surface_.isValid() && text_.isValid())
        dialog->setPalette(widgetPalette(surface_, text_, secondaryText_.isValid() ? secondaryText_ : text_,
                                         accent_.isValid() ? accent_ : text_));
    // The dialog names its accept button "Open" again whenever it thinks a folder is meant.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &FileChooser::keepAcceptLabel);
    connect(dialog, &QFileDialog::currentChanged, this, &FileChooser::keepAcceptLabel);
    connect(dialog, &QFileDialog::directoryEntered, this, &FileChooser::keepAcceptLabel);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QList<QUrl> chosen = dialog->selectedUrls();
        if (!chosen.isEmpty()) emit accepted(chosen.first());
    });
    connect(dialog, &QFileDialog::rejected, this, &FileChooser::rejected);
    connect(dialog, &QFileDialog::finished, this, [this, dialog] {
        // A completion list still open (a name typed, then Return) would stay over the window
        // holding the keyboard and the pointer.
        for (QAbstractItemView* list : completionLists(*dialog)) list->hide();
        if (dialog_.get() == dialog) dialog_.release()->deleteLater();
        visible_ = false;
        emit visibleChanged();
    });
    // Over the window of the item it is declared in, as that window's dialog.
    if (const auto* item = qobject_cast<QQuickItem*>(parent()); item && item->window()) {
        dialog->winId();
        if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(item->window());
    }
    visible_ = true;
    emit visibleChanged();
    dialog->open();
    // The widget dialog makes its parts when it first shows.
    fitDetailColumns(*dialog);
    for (QAbstractItemView* list : completionLists(*dialog)) list->setPalette(dialog->palette());
    keepAcceptLabel();
    // A typed name is the quickest choice, and a screen reader speaks the field at once.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setFocus(Qt::OtherFocusReason);
}

void FileChooser::close() {
    if (dialog_ && visible_) dialog_->reject();
}

bool FileChooser::isVisible() const { return visible_; }

}  // namespace ulvano

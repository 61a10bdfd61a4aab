/*
 * Gives QML bindings a view of the settings model without keeping a second copy of its state. A
 * write passes through a setter to the model; when the model's published value changes, the
 * subscription held here emits the notify signal, and the binding then calls the getter for the
 * new text. The version, the build number and the two lists of choices are constant and have no
 * signal.
 */
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "Features/Settings/ViewModels/SettingsViewModel.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano {

// The settings view model as QML sees it: enumerations as their raw texts, the sheet as its
// raw text ("" for none). It only converts and forwards.
class SettingsViewModelObject final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(QString themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)
    Q_PROPERTY(QString closeWindowAction READ closeWindowAction WRITE setCloseWindowAction NOTIFY
                   closeWindowActionChanged)
    Q_PROPERTY(bool jpegCompressionPreviewEnabled READ jpegCompressionPreviewEnabled WRITE
                   setJpegCompressionPreviewEnabled NOTIFY jpegCompressionPreviewEnabledChanged)
    Q_PROPERTY(QString activeModal READ activeModal WRITE setActiveModal NOTIFY activeModalChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
    Q_PROPERTY(QStringList themeModes READ themeModes CONSTANT)
    Q_PROPERTY(QStringList closeWindowActions READ closeWindowActions CONSTANT)

public:
    // Needs a model that is not null, and shares its ownership.
    explicit SettingsViewModelObject(std::shared_ptr<SettingsViewModel> model, QObject* parent = nullptr);

    QString themeMode() const;
    // A text that names no theme is ignored.
    void setThemeMode(const QString& value);
    QString closeWindowAction() const;
    // A text that names no action is ignored.
    void setCloseWindowAction(const QString& value);
    bool jpegCompressionPreviewEnabled() const;
    void setJpegCompressionPreviewEnabled(bool value);
    QString activeModal() const;
    // "" closes the sheet; a text that names no sheet changes nothing.
    void setActiveModal(const QString& value);
    QString currentVersion() const;
    QString buildNumber() const;
    // The raw texts of the cases, static because they depend on no model.
    static QStringList themeModes();
    static QStringList closeWindowActions();

    // The reference is good only while this object lives; copy the pointer to keep the model
    // longer.
    const std::shared_ptr<SettingsViewModel>& model() const { return model_; }

signals:
    // Emitted from the model's publishers, so a change made in C++ reaches QML as well as one made
    // through the setters here.
    void themeModeChanged();
    void closeWindowActionChanged();
    void jpegCompressionPreviewEnabledChanged();
    void activeModalChanged();

private:
    // Declared before the subscriptions: members are destroyed in reverse order, so those end
    // while the model is still held.
    const std::shared_ptr<SettingsViewModel> model_;
    Subscription themeModeChanges_;
    Subscription closeWindowActionChanges_;
    Subscription jpegCompressionPreviewChanges_;
    Subscription activeModalChanges_;
};

}  // namespace ulvano

#pragma once

#include <memory>

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

#include "App/AppCoordinator.h"
#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Features/Settings/ViewModels/SettingsViewModelObject.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModelObject.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano {

// The coordinator as the main window sees it: the selected page as its raw text ("Ulvano" or
// "Settings") and the view models' QObject faces. It only converts and forwards.
class QtAppCoordinator final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(QString selectedSidebarItem READ selectedSidebarItem WRITE setSelectedSidebarItem NOTIFY
                   selectedSidebarItemChanged)
    Q_PROPERTY(ulvano::PreviewViewModelObject* previewViewModel READ previewViewModel CONSTANT)
    Q_PROPERTY(ulvano::StreamControlViewModelObject* streamControlViewModel READ streamControlViewModel CONSTANT)
    Q_PROPERTY(ulvano::SettingsViewModelObject* settingsViewModel READ settingsViewModel CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool showPermissionGuide READ showPermissionGuide WRITE setShowPermissionGuide NOTIFY
                   showPermissionGuideChanged)

public:
    explicit QtAppCoordinator(AppCoordinator& coordinator, QObject* parent = nullptr);

    QString selectedSidebarItem() const;
    // A text that names no page is ignored.
    void setSelectedSidebarItem(const QString& value);
    PreviewViewModelObject* previewViewModel() const { return preview_; }
    StreamControlViewModelObject* streamControlViewModel() const { return streamControl_; }
    SettingsViewModelObject* settingsViewModel() const { return settings_; }
    QString version() const;
    bool showPermissionGuide() const { return coordinator_.showPermissionGuide.get(); }
    void setShowPermissionGuide(bool value) { coordinator_.showPermissionGuide.set(value); }
    Q_INVOKABLE bool isScreenCaptureAllowed() const { return coordinator_.isScreenCaptureAllowed(); }

signals:
    void selectedSidebarItemChanged();
    void showPermissionGuideChanged();

private:
    AppCoordinator& coordinator_;
    PreviewViewModelObject* preview_;
    StreamControlViewModelObject* streamControl_;
    SettingsViewModelObject* settings_;
    Subscription selectionChanges_;
    Subscription permissionGuideChanges_;
};

}  // namespace ulvano

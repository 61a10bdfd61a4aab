#pragma once

#include <memory>

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

#include "App/AppCoordinator.h"
#include "Features/Settings/ViewModels/QtSettingsViewModel.h"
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
    Q_PROPERTY(QtSettingsViewModel* settingsViewModel READ settingsViewModel CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    explicit QtAppCoordinator(AppCoordinator& coordinator, QObject* parent = nullptr);

    QString selectedSidebarItem() const;
    // A text that names no page is ignored.
    void setSelectedSidebarItem(const QString& value);
    QtSettingsViewModel* settingsViewModel() const { return settings_; }
    QString version() const;

signals:
    void selectedSidebarItemChanged();

private:
    AppCoordinator& coordinator_;
    QtSettingsViewModel* settings_;
    Subscription selectionChanges_;
};

}  // namespace ulvano

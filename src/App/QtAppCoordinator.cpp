#include "App/QtAppCoordinator.h"

namespace ulvano {

QtAppCoordinator::QtAppCoordinator(AppCoordinator& coordinator, QObject* parent)
    : QObject(parent),
      coordinator_(coordinator),
      preview_(new PreviewViewModelObject(coordinator.previewViewModel(), this)),
      streamControl_(new StreamControlViewModelObject(coordinator.streamControlViewModel(), this)),
      settings_(new SettingsViewModelObject(coordinator.settingsViewModel(), this)) {
    // The readout's figures change at most once per refresh of the screen showing them.
    preview_->followScreenRefreshRate();
    selectionChanges_ =
        coordinator_.selectedSidebarItem.subscribe([this](SidebarItem) { emit selectedSidebarItemChanged(); });
    permissionGuideChanges_ =
        coordinator_.showPermissionGuide.subscribe([this](bool) { emit showPermissionGuideChanged(); });
}

QString QtAppCoordinator::selectedSidebarItem() const {
    const auto raw = rawValue(coordinator_.selectedSidebarItem.get());
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void QtAppCoordinator::setSelectedSidebarItem(const QString& value) {
    if (const auto item = fromRawValue<SidebarItem>(value.toStdString())) coordinator_.selectedSidebarItem.set(*item);
}

QString QtAppCoordinator::version() const { return QString::fromStdString(coordinator_.version().version); }

}  // namespace ulvano

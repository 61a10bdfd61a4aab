#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "Features/Settings/ViewModels/SettingsViewModelObject.h"
#include "Support/TempFolder.h"

namespace ulvano {
class AppPreferencesManager;
class ThemeManager;
}  // namespace ulvano

namespace ulvano::testing {

// The real settings view model and its QML face over preferences in a fresh temporary folder,
// for the settings page's Qt Quick Tests (QML singleton `Fixture`).
class SettingsQuickFixture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ulvano::SettingsViewModelObject* viewModel READ viewModel CONSTANT)

public:
    explicit SettingsQuickFixture(QObject* parent = nullptr);
    ~SettingsQuickFixture() override;

    SettingsViewModelObject* viewModel() const { return face_; }

    // Whether anything has been written to the preferences file so far.
    Q_INVOKABLE bool preferencesWritten() const;
    // The theme as the preferences store it, as its raw text.
    Q_INVOKABLE QString storedTheme() const;

private:
    TempFolder dir_;
    std::shared_ptr<ThemeManager> theme_;
    std::shared_ptr<AppPreferencesManager> prefs_;
    SettingsViewModelObject* face_ = nullptr;
};

}  // namespace ulvano::testing

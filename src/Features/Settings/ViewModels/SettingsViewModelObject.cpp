/*
 * Translates between the texts QML uses and the enumerations of the settings model. Getters read
 * the model anew on each call and turn the value into its raw text; setters parse the text first
 * and call the model only when it names a case. The constructor subscribes to four published
 * values and turns their changes into the notify signals, so a setter here emits nothing itself.
 */
#include "Features/Settings/ViewModels/SettingsViewModelObject.h"

#include <string>
#include <utility>

namespace ulvano {
namespace {

// The length goes along because a string_view need not end in a zero byte.
QString text(std::string_view raw) { return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())); }

// The list keeps the order of allCases, which is therefore the order QML receives.
template <class E>
QStringList rawTexts() {
    QStringList result;
    for (E value : allCases<E>()) result.append(text(rawValue(value)));
    return result;
}

// Yields none for a text that matches no case, which lets the setters tell a bad text from a real
// value.
template <class E>
std::optional<E> parse(const QString& value) {
    return fromRawValue<E>(value.toStdString());
}

}  // namespace

// The model must not be null, as it is used at once. The callbacks hold `this`, so the
// subscriptions are kept as members and end with the object. They drop the value they are given:
// the signals carry none, and a binding reads the property again.
SettingsViewModelObject::SettingsViewModelObject(std::shared_ptr<SettingsViewModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
    themeModeChanges_ = model_->themeModePublisher().subscribe([this](AppTheme) { emit themeModeChanged(); });
    closeWindowActionChanges_ =
        model_->closeWindowActionPublisher().subscribe([this](CloseWindowAction) { emit closeWindowActionChanged(); });
    jpegCompressionPreviewChanges_ = model_->jpegCompressionPreviewEnabledPublisher().subscribe(
        [this](bool) { emit jpegCompressionPreviewEnabledChanged(); });
    activeModalChanges_ =
        model_->activeModalPublisher().subscribe([this](std::optional<SettingsModal>) { emit activeModalChanged(); });
}

QString SettingsViewModelObject::themeMode() const { return text(rawValue(model_->themeMode())); }

void SettingsViewModelObject::setThemeMode(const QString& value) {
    if (const auto theme = parse<AppTheme>(value)) model_->setThemeMode(*theme);
}

QString SettingsViewModelObject::closeWindowAction() const { return text(rawValue(model_->closeWindowAction())); }

void SettingsViewModelObject::setCloseWindowAction(const QString& value) {
    // An unknown text leaves the current action as it is.
    if (const auto action = parse<CloseWindowAction>(value)) model_->setCloseWindowAction(*action);
}

bool SettingsViewModelObject::jpegCompressionPreviewEnabled() const { return model_->jpegCompressionPreviewEnabled(); }

void SettingsViewModelObject::setJpegCompressionPreviewEnabled(bool value) {
    model_->setJpegCompressionPreviewEnabled(value);
}

QString SettingsViewModelObject::activeModal() const {
    const auto modal = model_->activeModal();
    return modal ? text(rawValue(*modal)) : QString();
}

void SettingsViewModelObject::setActiveModal(const QString& value) {
    // The empty text is tested before parsing because it means "close the sheet". Any other text
    // that names no sheet is ignored, so a misspelt name leaves an open sheet open.
    if (value.isEmpty()) model_->setActiveModal(std::nullopt);
    else if (const auto modal = parse<SettingsModal>(value)) model_->setActiveModal(*modal);
}

QString SettingsViewModelObject::currentVersion() const { return QString::fromStdString(model_->currentVersion()); }

QString SettingsViewModelObject::buildNumber() const { return QString::fromStdString(model_->buildNumber()); }

QStringList SettingsViewModelObject::themeModes() { return rawTexts<AppTheme>(); }

QStringList SettingsViewModelObject::closeWindowActions() { return rawTexts<CloseWindowAction>(); }

}  // namespace ulvano

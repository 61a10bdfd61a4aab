#pragma once

#include <QObject>

#include "Shared/Theme/AppearanceSink.h"

namespace ulvano {

// Hands the theme to the QML windows as the Material style's theme: Light, Dark, or System,
// which lets Qt follow the desktop's colour-scheme setting.
class QtAppearanceSink : public QObject, public AppearanceSink {
    Q_OBJECT
    // Material.Light (0), Material.Dark (1) or Material.System (2).
    Q_PROPERTY(int materialTheme READ materialTheme NOTIFY materialThemeChanged)

public:
    explicit QtAppearanceSink(QObject* parent = nullptr) : QObject(parent) {}

    void applyAppearance(std::optional<ColorScheme> scheme) override;
    int materialTheme() const { return materialTheme_; }

signals:
    void materialThemeChanged();

private:
    int materialTheme_ = 2;
};

}  // namespace ulvano

#include "App/StatusMenu.h"

#include <cmath>
#include <cstdio>

namespace ulvano {
namespace {

StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.isSeparator = true;
    entry.enabled = false;
    return entry;
}

StatusMenuEntry information(std::string title) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.enabled = false;
    return entry;
}

StatusMenuEntry command(std::string title, StatusMenuAction action, char key, bool enabled = true) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.enabled = enabled;
    entry.action = action;
    entry.key = key;
    return entry;
}

std::string targetLine(std::int64_t width, std::int64_t height) {
    char text[96];
    std::snprintf(text, sizeof text, "Target: %lld \u00D7 %lld", static_cast<long long>(width),
                  static_cast<long long>(height));
    return text;
}

// Truncated toward zero: 99.9 reads 99%. A quality that is no number reads 0%.
std::string qualityLine(double quality) {
    const double whole = std::isfinite(quality) ? std::trunc(quality) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "JPEG Quality: %.0f%%", whole);
    return text;
}

}  // namespace

std::vector<StatusMenuEntry> buildStatusMenu(const StatusMenuState& state) {
    const bool sending = state.hasCoordinator && state.isSending;
    const bool checking = state.hasCoordinator && state.isCheckingConnection;

    std::vector<StatusMenuEntry> menu;
    menu.push_back(command("Show Yoxel Verdo Window", StatusMenuAction::showWindow, 'o'));
    menu.push_back(separator());
    menu.push_back(information(checking  ? "Transmission: Checking Connection..."
                               : sending ? "Transmission: Active (Streaming)"
                                         : "Transmission: Idle"));
    menu.push_back(command(checking  ? "Checking Device..."
                           : sending ? "Stop Transmission"
                                     : "Start Transmission",
                           StatusMenuAction::toggleTransmission, 't', !checking));
    menu.push_back(separator());
    if (state.hasCoordinator) {
        menu.push_back(information(targetLine(state.targetWidth, state.targetHeight)));
        menu.push_back(information(qualityLine(state.jpegQuality)));
        menu.push_back(information("Encoder: " + state.encoderName.value_or("Automatic")));
        menu.push_back(separator());
    }
    menu.push_back(command("Quit Yoxel Verdo", StatusMenuAction::quit, 'q'));
    return menu;
}

}  // namespace ulvano

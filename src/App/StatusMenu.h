#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ulvano {

// What the tray menu shows, read from the stream control view model when it is rebuilt.
struct StatusMenuState {
    // Everything below `hasCoordinator` is read only while the application's view models live.
    bool hasCoordinator = false;
    bool isSending = false;
    bool isCheckingConnection = false;
    std::int64_t targetWidth = 0;
    std::int64_t targetHeight = 0;
    double jpegQuality = 0;
    // The encoder that encodes now, or the one chosen; none when the choice is automatic.
    std::optional<std::string> encoderName;
};

enum class StatusMenuAction { none, showWindow, toggleTransmission, quit };

struct StatusMenuEntry {
    bool isSeparator = false;
    std::string title;
    bool enabled = true;
    StatusMenuAction action = StatusMenuAction::none;
    // The key that chooses the entry while the menu is open; 0 for none.
    char key = 0;

    friend bool operator==(const StatusMenuEntry&, const StatusMenuEntry&) = default;
};

// The tray menu's entries for a state, top to bottom.
std::vector<StatusMenuEntry> buildStatusMenu(const StatusMenuState& state);

}  // namespace ulvano

/*
 * Builds the list entries for the three kinds of source: displays and windows from a scan, and
 * media files from a path. An entry starts with an empty picture, and a finished thumbnail is put
 * in by building a new entry from the old one. Media ids are random, while display and window ids
 * derive from the system's numbers.
 */
#include "Features/StreamControl/ViewModels/SourceItems.h"

#include <cstdio>
#include <random>

namespace ulvano {

SourceItems SourceItems::fromScan(const std::vector<StreamSourceDescriptor>& descriptors) {
    SourceItems items;
    for (const auto& descriptor : descriptors) {
        // Each list keeps the scan's order; a descriptor that is neither a display nor a window is
        // left out.
        if (const auto* display = descriptor.asDisplay()) items.displays.push_back(displayItem(*display));
        else if (const auto* window = descriptor.asWindow()) items.windows.push_back(windowItem(*window));
    }
    return items;
}

DisplaySourceItem SourceItems::displayItem(const StreamSourceDescriptor::Display& display) {
    const bool main = display.isBuiltin;
    // The prefix keeps display 5 and window 5 apart, as "display_5" and "window_5".
    return DisplaySourceItem("display_" + std::to_string(display.displayID), display.name,
                             main ? "Primary Display" : "External Screen", main, "Screen Capture", true,
                             main ? mainDisplayIcon : otherDisplayIcon, std::nullopt, display.displayID, std::nullopt,
                             false, VideoFrame(), 0);
}

DisplaySourceItem SourceItems::windowItem(const StreamSourceDescriptor::Window& window) {
    return DisplaySourceItem("window_" + std::to_string(window.windowID), window.name, window.appName, false,
                             "Application Window", false, "macwindow", window.windowID, std::nullopt, std::nullopt,
                             false, VideoFrame(), 0);
}

DisplaySourceItem SourceItems::mediaItem(std::string id, std::string name, const std::filesystem::path& path,
                                         bool isVideo, std::int64_t rotationAngle) {
    return DisplaySourceItem(std::move(id), std::move(name), isVideo ? "Video Playback (Loop)" : "Static Image (1 FPS)",
                             false, isVideo ? "Local Video" : "Local Image", false,
                             isVideo ? "play.rectangle.fill" : "photo.fill", std::nullopt, std::nullopt, path.string(),
                             isVideo, VideoFrame(), rotationAngle);
}

bool SourceItems::isQuarterTurn(std::int64_t angle) {
    return angle == 0 || angle == 90 || angle == 180 || angle == 270;
}

std::int64_t SourceItems::nextQuarterTurn(std::int64_t angle) {
    // 270 wraps to 0 through (270 + 90) % 360. An angle that is not a quarter turn, such as 45,
    // counts as 0 and goes to 90.
    return isQuarterTurn(angle) ? (angle + 90) % 360 : 90;
}

DisplaySourceItem SourceItems::withThumbnail(const DisplaySourceItem& item, VideoFrame thumbnail) {
    // The other constructor arguments are read back from the item, so its id and rotation survive
    // the new picture.
    return DisplaySourceItem(item.id(), item.name(), item.subtitle(), item.isPrimary(), item.resolution(),
                             item.isDisplay(), item.iconName(), item.windowID(), item.displayID(), item.mediaURL(),
                             item.isVideo(), std::move(thumbnail), item.rotationAngle());
}

std::string SourceItems::newMediaID() {
    // Each thread seeds a generator of its own, so concurrent calls share no state and need no
    // lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> any;
    const std::uint64_t high = any(generator), low = any(generator);
    // Version 4, variant 1.
    const std::uint64_t h = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    // The top two bits become binary 10, so the fourth group starts with 8, 9, A or B.
    const std::uint64_t l = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 hex digits, 4 hyphens and the terminating NUL make 37.
    char text[37];
    // The first number fills the groups of 8, 4 and 4 digits, the second those of 4 and 12. The
    // shifts and masks keep each value within its width, since the format pads but would not cut a
    // longer one.
    std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX", static_cast<unsigned long long>(h >> 32),
                  static_cast<unsigned long long>((h >> 16) & 0xFFFF), static_cast<unsigned long long>(h & 0xFFFF),
                  static_cast<unsigned long long>(l >> 48), static_cast<unsigned long long>(l & 0xFFFFFFFFFFFFULL));
    return "media_" + std::string(text);
}

}  // namespace ulvano

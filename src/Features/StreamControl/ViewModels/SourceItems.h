#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Shared/CommonTypes/DisplaySourceItem.h"

namespace ulvano {

// The pickable sources made from a source scan and from media files, field by field as the
// source picker shows them.
struct SourceItems {
    std::vector<DisplaySourceItem> displays;
    std::vector<DisplaySourceItem> windows;

    // Displays and windows of a scan, in the scan's order; other kinds are skipped.
    static SourceItems fromScan(const std::vector<StreamSourceDescriptor>& descriptors);

    static DisplaySourceItem displayItem(const StreamSourceDescriptor::Display& display);
    static DisplaySourceItem windowItem(const StreamSourceDescriptor::Window& window);
    // An imported (or restored) file, without its thumbnail.
    static DisplaySourceItem mediaItem(std::string id, std::string name, const std::filesystem::path& path,
                                       bool isVideo, std::int64_t rotationAngle);
    // The same item with another thumbnail.
    static DisplaySourceItem withThumbnail(const DisplaySourceItem& item, VideoFrame thumbnail);
    // Whether an angle is a quarter turn as items keep it: 0, 90, 180 or 270.
    static bool isQuarterTurn(std::int64_t angle);
    // The next quarter turn clockwise; an angle that is not one counts as 0.
    static std::int64_t nextQuarterTurn(std::int64_t angle);
    // "media_" followed by a new random UUID in upper case.
    static std::string newMediaID();
    // The first item of `items` with `id`, if any.
    template <class T>
    static std::optional<T> byID(const std::vector<T>& items, const std::string& id) {
        for (const auto& item : items)
            if (item.id() == id) return item;
        return std::nullopt;
    }

    // The symbol of the main display (a monitor on a desktop computer) and of the others.
    static constexpr const char* mainDisplayIcon = "display";
    static constexpr const char* otherDisplayIcon = "display";
};

}  // namespace ulvano

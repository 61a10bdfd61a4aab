#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// One pickable source: a display, an application window or an imported media file. Sources are
// equal and hashed by id alone, so a rotated copy still equals the source it came from. Only
// `rotationAngle` changes after creation.
class DisplaySourceItem {
public:
    DisplaySourceItem(std::string id, std::string name, std::string subtitle, bool isPrimary, std::string resolution,
                      bool isDisplay, std::string iconName, std::optional<std::uint32_t> windowID,
                      std::optional<std::uint32_t> displayID, std::optional<std::string> mediaURL, bool isVideo,
                      VideoFrame thumbnail, std::int64_t rotationAngle)
        : id_(std::move(id)),
          name_(std::move(name)),
          subtitle_(std::move(subtitle)),
          isPrimary_(isPrimary),
          resolution_(std::move(resolution)),
          isDisplay_(isDisplay),
          iconName_(std::move(iconName)),
          windowID_(windowID),
          displayID_(displayID),
          mediaURL_(std::move(mediaURL)),
          isVideo_(isVideo),
          thumbnail_(std::move(thumbnail)),
          rotationAngle_(rotationAngle) {}

    // The source's key, unique among all sources; devices and the preferences refer to it.
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& subtitle() const { return subtitle_; }
    // Marks the built-in (primary) display.
    bool isPrimary() const { return isPrimary_; }
    // A short descriptive line shown with the source; its creator decides the text.
    const std::string& resolution() const { return resolution_; }
    bool isDisplay() const { return isDisplay_; }
    const std::string& iconName() const { return iconName_; }
    // The X window id of a window source.
    std::optional<std::uint32_t> windowID() const { return windowID_; }
    // The display id of a display source.
    std::optional<std::uint32_t> displayID() const { return displayID_; }
    // The file-system path of an imported media source.
    const std::optional<std::string>& mediaURL() const { return mediaURL_; }
    // A media source that is a video; false for stills, displays and windows.
    bool isVideo() const { return isVideo_; }
    // The preview picture; an empty frame when there is none. Copies share the pixels.
    const VideoFrame& thumbnail() const { return thumbnail_; }
    // Rotation in degrees applied to a media source.
    std::int64_t rotationAngle() const { return rotationAngle_; }

    void setRotationAngle(std::int64_t rotationAngle) { rotationAngle_ = rotationAngle; }

    friend bool operator==(const DisplaySourceItem& a, const DisplaySourceItem& b) { return a.id_ == b.id_; }

private:
    std::string id_;
    std::string name_;
    std::string subtitle_;
    bool isPrimary_;
    std::string resolution_;
    bool isDisplay_;
    std::string iconName_;
    std::optional<std::uint32_t> windowID_;
    std::optional<std::uint32_t> displayID_;
    std::optional<std::string> mediaURL_;
    bool isVideo_;
    VideoFrame thumbnail_;
    std::int64_t rotationAngle_;
};

}  // namespace ulvano

template <>
struct std::hash<ulvano::DisplaySourceItem> {
    std::size_t operator()(const ulvano::DisplaySourceItem& item) const noexcept {
        return std::hash<std::string>{}(item.id());
    }
};

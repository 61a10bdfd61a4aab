#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Shared/CommonTypes/DeviceConnectionState.h"
#include "Shared/CommonTypes/DevicePlatform.h"

namespace ulvano {

// One entry of the device list. Entries are equal and hashed by id alone, so a changed copy of
// an entry (new state, new name) still takes the same place in a set or a lookup. `id` and
// `platform` are fixed at creation; everything else may change.
class ConnectedDeviceItem {
public:
    ConnectedDeviceItem(std::string id, std::string name, std::string modelName, DevicePlatform platform,
                        DeviceConnectionState state, bool hasTouchSupport,
                        std::optional<std::string> assignedSourceID, double latencyMs, double fps,
                        std::string targetResolution, std::optional<std::int64_t> nativeWidth = std::nullopt,
                        std::optional<std::int64_t> nativeHeight = std::nullopt)
        : id_(std::move(id)),
          name_(std::move(name)),
          modelName_(std::move(modelName)),
          platform_(platform),
          state_(state),
          hasTouchSupport_(hasTouchSupport),
          assignedSourceID_(std::move(assignedSourceID)),
          latencyMs_(latencyMs),
          fps_(fps),
          targetResolution_(std::move(targetResolution)),
          nativeWidth_(nativeWidth),
          nativeHeight_(nativeHeight) {}

    // The device's key: unique in the device list and the key of the hub's link table.
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& modelName() const { return modelName_; }
    DevicePlatform platform() const { return platform_; }
    DeviceConnectionState state() const { return state_; }
    bool hasTouchSupport() const { return hasTouchSupport_; }
    // The id of the source assigned to this device; absent when none is.
    const std::optional<std::string>& assignedSourceID() const { return assignedSourceID_; }
    double latencyMs() const { return latencyMs_; }
    double fps() const { return fps_; }
    // The picture size shown for the device, as text.
    const std::string& targetResolution() const { return targetResolution_; }
    // The device's own screen size in pixels, when known.
    std::optional<std::int64_t> nativeWidth() const { return nativeWidth_; }
    std::optional<std::int64_t> nativeHeight() const { return nativeHeight_; }

    void setName(std::string name) { name_ = std::move(name); }
    void setModelName(std::string modelName) { modelName_ = std::move(modelName); }
    void setState(DeviceConnectionState state) { state_ = state; }
    void setHasTouchSupport(bool hasTouchSupport) { hasTouchSupport_ = hasTouchSupport; }
    void setAssignedSourceID(std::optional<std::string> sourceID) { assignedSourceID_ = std::move(sourceID); }
    void setLatencyMs(double latencyMs) { latencyMs_ = latencyMs; }
    void setFps(double fps) { fps_ = fps; }
    void setTargetResolution(std::string targetResolution) { targetResolution_ = std::move(targetResolution); }
    void setNativeWidth(std::optional<std::int64_t> width) { nativeWidth_ = width; }
    void setNativeHeight(std::optional<std::int64_t> height) { nativeHeight_ = height; }

    friend bool operator==(const ConnectedDeviceItem& a, const ConnectedDeviceItem& b) { return a.id_ == b.id_; }

private:
    std::string id_;
    std::string name_;
    std::string modelName_;
    DevicePlatform platform_;
    DeviceConnectionState state_;
    bool hasTouchSupport_;
    std::optional<std::string> assignedSourceID_;
    double latencyMs_;
    double fps_;
    std::string targetResolution_;
    std::optional<std::int64_t> nativeWidth_;
    std::optional<std::int64_t> nativeHeight_;
};

}  // namespace ulvano

template <>
struct std::hash<ulvano::ConnectedDeviceItem> {
    std::size_t operator()(const ulvano::ConnectedDeviceItem& item) const noexcept {
        return std::hash<std::string>{}(item.id());
    }
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ulvano {

class ConnectedDeviceItem;

// A target picture size. Equal and hashed by width and height alone (through the raw text),
// so a preset, a parsed text and a device's own option of the same size are one choice.
class ResolutionOption {
public:
    // Without an id, the id is "<width>x<height>".
    ResolutionOption(std::optional<std::string> id, std::string name, std::int64_t width, std::int64_t height,
                     bool isDeviceSpecific = false, std::optional<std::string> deviceIcon = std::nullopt);

    // "1920 × 1080", "1920×1080", "1920x1080", "1920 x 1080", ...; no value for anything else.
    // The numbers are not range-checked here: users of a parsed size check it themselves.
    static std::optional<ResolutionOption> fromRawValue(std::string_view text);

    // The ratio label shown with a size: a named ratio within 0.02 ("16:9", "16:10", ...),
    // else the reduced fraction when both terms are below 30, else "%.2f:1". A zero or
    // negative side gives "<width>:<height>" unreduced.
    static std::string computeAspectRatio(std::int64_t width, std::int64_t height);

    static const ResolutionOption& uhd4k();
    static const ResolutionOption& qhd1440p();
    static const ResolutionOption& fhd1080p();
    static const ResolutionOption& hd720p();
    static const ResolutionOption& wsvga600p();
    static const ResolutionOption& wvga480p();
    // The six presets, largest first.
    static const std::vector<ResolutionOption>& standardPresets();
    static const std::vector<ResolutionOption>& allCases() { return standardPresets(); }

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& title() const { return name_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    bool isDeviceSpecific() const { return isDeviceSpecific_; }
    const std::optional<std::string>& deviceIcon() const { return deviceIcon_; }
    std::pair<std::int64_t, std::int64_t> dimensions() const { return {width_, height_}; }
    // "<width> × <height>" with the multiplication sign U+00D7: the stored form.
    std::string rawValue() const;

    friend bool operator==(const ResolutionOption& a, const ResolutionOption& b) {
        return a.width_ == b.width_ && a.height_ == b.height_;
    }

private:
    std::string id_;
    std::string name_;
    std::int64_t width_;
    std::int64_t height_;
    bool isDeviceSpecific_;
    std::optional<std::string> deviceIcon_;
};

// The option of a device's own screen size: absent when either side is unknown or below 1.
std::optional<ResolutionOption> matchingResolutionOption(const ConnectedDeviceItem& device);

// Coded as the raw text; decoding applies fromRawValue and throws Error (domain
// "DecodingError") when it gives no value.
void to_json(nlohmann::json& json, const ResolutionOption& option);

}  // namespace ulvano

template <>
struct nlohmann::adl_serializer<ulvano::ResolutionOption> {
    static void to_json(nlohmann::json& json, const ulvano::ResolutionOption& option) { ulvano::to_json(json, option); }
    static ulvano::ResolutionOption from_json(const nlohmann::json& json);
};

template <>
struct std::hash<ulvano::ResolutionOption> {
    std::size_t operator()(const ulvano::ResolutionOption& option) const noexcept {
        return std::hash<std::string>{}(option.rawValue());
    }
};

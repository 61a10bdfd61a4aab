#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace ulvano {

// One imported media file as the preferences store it. Equal and hashed over all five fields.
// Only `rotationAngle` changes after creation.
class SavedMediaItem {
public:
    SavedMediaItem(std::string id, std::string name, std::string path, bool isVideo, std::int64_t rotationAngle)
        : id_(std::move(id)),
          name_(std::move(name)),
          path_(std::move(path)),
          isVideo_(isVideo),
          rotationAngle_(rotationAngle) {}

    // The id of the media source it restores.
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    // The file-system path of the media file.
    const std::string& path() const { return path_; }
    bool isVideo() const { return isVideo_; }
    // Rotation in degrees.
    std::int64_t rotationAngle() const { return rotationAngle_; }

    void setRotationAngle(std::int64_t rotationAngle) { rotationAngle_ = rotationAngle; }

    friend bool operator==(const SavedMediaItem&, const SavedMediaItem&) = default;

private:
    std::string id_;
    std::string name_;
    std::string path_;
    bool isVideo_;
    std::int64_t rotationAngle_;
};

}  // namespace ulvano

// JSON: an object with the keys "id", "name", "path" (strings), "isVideo" (true or false) and
// "rotationAngle" (an integer). Decoding needs all five with exactly these types and ignores
// other keys; failures throw ulvano::Error (domain "DecodingError"). Lets
// json.get<std::vector<SavedMediaItem>>() decode a whole media library.
template <>
struct nlohmann::adl_serializer<ulvano::SavedMediaItem> {
    static void to_json(nlohmann::json& json, const ulvano::SavedMediaItem& item);
    static ulvano::SavedMediaItem from_json(const nlohmann::json& json);
};

template <>
struct std::hash<ulvano::SavedMediaItem> {
    std::size_t operator()(const ulvano::SavedMediaItem& item) const noexcept;
};

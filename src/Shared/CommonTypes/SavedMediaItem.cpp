/*
 * Stores a media item as a JSON object, reads it back with strict checks and hashes it. Writing
 * and reading share the same five key names, so renaming a key on one side alone makes saved items
 * unreadable. The first failed check throws, so decoding a list stops at its first bad item.
 */
#include "Shared/CommonTypes/SavedMediaItem.h"

#include "Shared/CommonTypes/JsonDecoding.h"

void nlohmann::adl_serializer<ulvano::SavedMediaItem>::to_json(nlohmann::json& json,
                                                               const ulvano::SavedMediaItem& item) {
    json = nlohmann::json{
        {"id", item.id()},         {"name", item.name()},
        {"path", item.path()},     {"isVideo", item.isVideo()},
        {"rotationAngle", item.rotationAngle()},
    };
}

ulvano::SavedMediaItem nlohmann::adl_serializer<ulvano::SavedMediaItem>::from_json(const nlohmann::json& json) {
    using namespace ulvano;
    // Checked first so that a non-object is reported as a type mismatch, not as a missing "id"
    // key.
    const auto& object = requireObject(json, "SavedMediaItem");
    // Keys are checked in declaration order, so the first missing or mistyped one is reported.
    std::string id = decodeString(requireKey(object, "id"), "id");
    std::string name = decodeString(requireKey(object, "name"), "name");
    std::string path = decodeString(requireKey(object, "path"), "path");
    const bool isVideo = decodeBool(requireKey(object, "isVideo"), "isVideo");
    // An integer is required: 90 is accepted, while 90.0 and "90" throw.
    const std::int64_t rotationAngle = decodeInt64(requireKey(object, "rotationAngle"), "rotationAngle");
    return SavedMediaItem(std::move(id), std::move(name), std::move(path), isVideo, rotationAngle);
}

std::size_t std::hash<ulvano::SavedMediaItem>::operator()(const ulvano::SavedMediaItem& item) const noexcept {
    // Combine the field hashes in declaration order.
    std::size_t seed = 0;
    // Each step depends on the seed so far, so the order of the calls below affects the result.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(item.id()));
    mix(std::hash<std::string>{}(item.name()));
    mix(std::hash<std::string>{}(item.path()));
    mix(std::hash<bool>{}(item.isVideo()));
    mix(std::hash<std::int64_t>{}(item.rotationAngle()));
    return seed;
}

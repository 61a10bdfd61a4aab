/*
 * Checks DisplaySourceItem, which is compared by id alone, and SavedMediaItem, which is compared
 * over its fields and stored as JSON. A display source can hold a thumbnail, whose pixels its
 * copies share. The JSON tests rest on kItem and itemJson, which describe the same item and must
 * be changed together. decodingErrorCode turns the outcome of a decoding into a number: 0 for
 * success, 1 for a missing key, 2 for a wrong type, 3 for an integer out of range.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Platform/Video/VideoFrame.h"
#include "Shared/CommonTypes/DisplaySourceItem.h"
#include "Shared/CommonTypes/SavedMediaItem.h"

namespace ulvano {
namespace {

using nlohmann::json;

DisplaySourceItem makeMediaSource(std::string id, VideoFrame thumbnail = {}, std::int64_t rotationAngle = 0) {
    return DisplaySourceItem(std::move(id), "holiday.mp4", "Video", false, "1920x1080", false, "film", std::nullopt,
                             std::nullopt, "/tmp/holiday.mp4", true, std::move(thumbnail), rotationAngle);
}

TEST(DisplaySourceItemTest, EqualAndHashedByIdAlone) {
    const auto plain = makeMediaSource("media_1");
    const auto rotatedWithThumbnail = makeMediaSource("media_1", VideoFrame::allocate(4, 4), 270);
    const auto other = makeMediaSource("media_2");

    EXPECT_EQ(plain, rotatedWithThumbnail);
    EXPECT_EQ(std::hash<DisplaySourceItem>{}(plain), std::hash<DisplaySourceItem>{}(rotatedWithThumbnail));
    EXPECT_NE(plain, other);
    const std::unordered_set<DisplaySourceItem> set{plain, rotatedWithThumbnail, other};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DisplaySourceItemTest, StoresFieldsAndSharesTheThumbnail) {
    const auto picture = VideoFrame::allocate(8, 6);
    const DisplaySourceItem window("window_77", "Terminal", "xterm", false, "800x600", false, "macwindow", 77u,
                                   std::nullopt, std::nullopt, false, picture, 0);
    EXPECT_EQ(window.windowID(), 77u);
    EXPECT_EQ(window.displayID(), std::nullopt);
    EXPECT_EQ(window.mediaURL(), std::nullopt);
    EXPECT_EQ(window.subtitle(), "xterm");
    EXPECT_EQ(window.iconName(), "macwindow");
    // The same data pointer shows that the item refers to the caller's pixels and did not copy
    // them; the copy below refers to them as well.
    EXPECT_EQ(window.thumbnail().data(), picture.data());

    auto copy = window;
    copy.setRotationAngle(90);
    EXPECT_EQ(copy.thumbnail().data(), picture.data());
    EXPECT_EQ(window.rotationAngle(), 0);
    EXPECT_EQ(copy.rotationAngle(), 90);

    // A default VideoFrame holds no picture and tests as false.
    EXPECT_FALSE(makeMediaSource("media_3").thumbnail());
}

const SavedMediaItem kItem("media_1", "holiday.mp4", "/home/u/Videos/holiday.mp4", false, 90);

json itemJson() {
    return json{{"id", "media_1"}, {"name", "holiday.mp4"}, {"path", "/home/u/Videos/holiday.mp4"},
                {"isVideo", false}, {"rotationAngle", 90}};
}

TEST(SavedMediaItemTest, EqualAndHashedOverAllFields) {
    // kItem is const and shared by the tests, so a changed version starts as a copy.
    auto rotated = kItem;
    rotated.setRotationAngle(180);
    EXPECT_NE(kItem, rotated);
    EXPECT_NE(kItem, SavedMediaItem("media_1", "holiday.mp4", "/home/u/Videos/holiday.mp4", true, 90));
    EXPECT_NE(kItem, SavedMediaItem("media_1", "holiday.mp4", "/elsewhere.mp4", false, 90));

    const SavedMediaItem same("media_1", "holiday.mp4", "/home/u/Videos/holiday.mp4", false, 90);
    EXPECT_EQ(kItem, same);
    EXPECT_EQ(std::hash<SavedMediaItem>{}(kItem), std::hash<SavedMediaItem>{}(same));
    const std::unordered_set<SavedMediaItem> set{kItem, same, rotated};
    // kItem and same collapse into one entry, while rotated stays because the angle takes part in
    // equality.
    EXPECT_EQ(set.size(), 2u);
}

TEST(SavedMediaItemTest, JsonRoundTrip) {
    const auto decoded = json::parse(R"({"id":"media_1","name":"holiday.mp4",
        "path":"/home/u/Videos/holiday.mp4","isVideo":false,"rotationAngle":90})").get<SavedMediaItem>();
    EXPECT_EQ(decoded.id(), "media_1");
    EXPECT_EQ(decoded.name(), "holiday.mp4");
    EXPECT_EQ(decoded.path(), "/home/u/Videos/holiday.mp4");
    EXPECT_FALSE(decoded.isVideo());
    EXPECT_EQ(decoded.rotationAngle(), 90);

    EXPECT_EQ(json(kItem), itemJson());
    const std::vector<SavedMediaItem> library{kItem, SavedMediaItem("m2", "a.png", "/a.png", false, 0)};
    EXPECT_EQ(json::parse(json(library).dump()).get<std::vector<SavedMediaItem>>(), library);
}

TEST(SavedMediaItemTest, IgnoresOtherKeys) {
    auto input = itemJson();
    input["thumbnail"] = "ignored";
    // Keys are case-sensitive, so "ID" is one more unknown key and does not replace "id".
    input["ID"] = "ignored too";
    EXPECT_EQ(input.get<SavedMediaItem>(), kItem);
}

// Runs the decoding of `input` and returns the error code it fails with (0 when it succeeds).
int decodingErrorCode(const json& input) {
    try {
        (void)input.get<SavedMediaItem>();
        return 0;
    } catch (const Error& error) {
        // EXPECT_EQ is used since ASSERT_EQ returns without a value and does not compile in a
        // function that returns int.
        EXPECT_EQ(error.domain, "DecodingError");
        return error.code;
    }
}

TEST(SavedMediaItemTest, EveryKeyIsRequiredCaseSensitively) {
    for (const char* key : {"id", "name", "path", "isVideo", "rotationAngle"}) {
        SCOPED_TRACE(key);
        auto input = itemJson();
        // Saved before the erase, so that the same value can come back under a key with a capital
        // first letter, such as "Id" for "id". The key still counts as missing, code 1.
        const json value = input[key];
        input.erase(key);
        EXPECT_EQ(decodingErrorCode(input), 1);
        std::string upper = key;
        upper[0] = static_cast<char>(std::toupper(upper[0]));
        input[upper] = value;
        EXPECT_EQ(decodingErrorCode(input), 1);
    }
}

TEST(SavedMediaItemTest, RejectsValuesOfAnotherType) {
    struct Case {
        const char* key;
        json value;
        int code;
    };
    // No value is converted: 0 is not false, and 90.0 is refused although it is whole, because the
    // JSON library holds it as a floating-point number. 9223372036854775808 is an integer, one
    // above the std::int64_t maximum, so it gives code 3 and not 2.
    const std::vector<Case> cases{
        {"isVideo", "false", 2},
        {"isVideo", 0, 2},
        {"isVideo", nullptr, 2},
        {"rotationAngle", "90", 2},
        {"rotationAngle", 90.5, 2},
        {"rotationAngle", 90.0, 2},
        {"rotationAngle", 9'223'372'036'854'775'808u, 3},
        {"id", 1, 2},
        {"name", json::array(), 2},
        {"path", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto input = itemJson();
        input[c.key] = c.value;
        EXPECT_EQ(decodingErrorCode(input), c.code);
    }
    // An item inside an array is not an object, so it fails by type. The next check shows that a
    // negative angle is accepted.
    EXPECT_EQ(decodingErrorCode(json::array({itemJson()})), 2);
    EXPECT_EQ(decodingErrorCode(json::parse(R"({"id":"a","name":"b","path":"/c","isVideo":true,
        "rotationAngle":-90})")), 0);
}

}  // namespace
}  // namespace ulvano

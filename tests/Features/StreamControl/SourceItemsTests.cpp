/*
 * Checks the items built for the source lists, from scan descriptors on one path and from media
 * files on the other. A scan is split into displays and windows, and the results are compared
 * field by field through one shared helper. Media items are checked directly, since they carry a
 * URL, a rotation and wording that depends on the kind of file. Media IDs are tested for form and
 * for being different from call to call.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Features/StreamControl/ViewModels/SourceItems.h"

namespace ulvano {
namespace {

struct Expected {
    std::string id, name, subtitle;
    bool isPrimary;
    std::string resolution;
    bool isDisplay;
    std::string iconName;
    // In the expectations below exactly one of these is set: displayID for a display, windowID for
    // a window.
    std::optional<std::uint32_t> windowID, displayID;
};

// Fits scanned items only: besides the expected fields it demands no media URL, no video, no
// thumbnail and a rotation of 0, which a media item would fail. The trace puts the expected id
// into each failure message, so a failing call can be told from the others.
void expectItem(const DisplaySourceItem& item, const Expected& expected) {
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(item.id(), expected.id);
    EXPECT_EQ(item.name(), expected.name);
    EXPECT_EQ(item.subtitle(), expected.subtitle);
    EXPECT_EQ(item.isPrimary(), expected.isPrimary);
    EXPECT_EQ(item.resolution(), expected.resolution);
    EXPECT_EQ(item.isDisplay(), expected.isDisplay);
    EXPECT_EQ(item.iconName(), expected.iconName);
    EXPECT_EQ(item.windowID(), expected.windowID);
    EXPECT_EQ(item.displayID(), expected.displayID);
    EXPECT_EQ(item.mediaURL(), std::nullopt);
    EXPECT_FALSE(item.isVideo());
    EXPECT_FALSE(item.thumbnail());
    EXPECT_EQ(item.rotationAngle(), 0);
}

TEST(SourceItemsTest, ScanBecomesDisplayAndWindowItemsInOrder) {
    // Neither kind is in numeric order (411 before 97, 0x3a00007 before 12), so sorting by number
    // would show up as a failure. The video sits between windows to show that skipping it does not
    // disturb those after it.
    const std::vector<StreamSourceDescriptor> scan = {
        StreamSourceDescriptor::display(411, "Built-in Display", true),
        StreamSourceDescriptor::display(97, "External Display (2560×1440)", false),
        StreamSourceDescriptor::window(0x3a00007, "notes.txt - Editor", "Editor"),
        StreamSourceDescriptor::videoFile("/tmp/a.mp4", "a.mp4", true),  // not a scan kind: skipped
        StreamSourceDescriptor::window(12, "Inbox", "Mail"),
        StreamSourceDescriptor::window(13, "Terminal", "xterm"),
    };
    const SourceItems items = SourceItems::fromScan(scan);
    // Six descriptors less the video leave 2 displays and 3 windows. The sizes are asserted, not
    // just expected, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(items.displays.size(), 2u);
    ASSERT_EQ(items.windows.size(), 3u);
    expectItem(items.displays[0], {"display_411", "Built-in Display", "Primary Display", true, "Screen Capture", true,
                                   SourceItems::mainDisplayIcon, std::nullopt, 411u});
    expectItem(items.displays[1], {"display_97", "External Display (2560×1440)", "External Screen", false,
                                   "Screen Capture", true, "display", std::nullopt, 97u});
    // The id spells the window number in decimal: 0x3a00007 is 60817415.
    expectItem(items.windows[0], {"window_60817415", "notes.txt - Editor", "Editor", false, "Application Window", false,
                                  "macwindow", 0x3a00007u, std::nullopt});
    expectItem(items.windows[1], {"window_12", "Inbox", "Mail", false, "Application Window", false, "macwindow", 12u,
                                  std::nullopt});
    expectItem(items.windows[2], {"window_13", "Terminal", "xterm", false, "Application Window", false, "macwindow",
                                  13u, std::nullopt});
}

TEST(SourceItemsTest, EmptyScanGivesEmptyLists) {
    const SourceItems items = SourceItems::fromScan({});
    EXPECT_TRUE(items.displays.empty());
    EXPECT_TRUE(items.windows.empty());
}

TEST(SourceItemsTest, MediaItemsByKind) {
    // The fourth argument selects the video or the still image wording and icon; the last is the
    // rotation angle, which has to come through unchanged.
    const auto video = SourceItems::mediaItem("media_1", "Clip.MOV", "/home/u/Clip.MOV", true, 90);
    EXPECT_EQ(video.subtitle(), "Video Playback (Loop)");
    EXPECT_EQ(video.resolution(), "Local Video");
    EXPECT_EQ(video.iconName(), "play.rectangle.fill");
    EXPECT_EQ(video.mediaURL(), "/home/u/Clip.MOV");
    EXPECT_TRUE(video.isVideo());
    EXPECT_FALSE(video.isDisplay());
    EXPECT_EQ(video.rotationAngle(), 90);

    const auto still = SourceItems::mediaItem("media_2", "a.png", "/a.png", false, 0);
    EXPECT_EQ(still.subtitle(), "Static Image (1 FPS)");
    EXPECT_EQ(still.resolution(), "Local Image");
    EXPECT_EQ(still.iconName(), "photo.fill");
    EXPECT_FALSE(still.isVideo());

    // The picture goes into a new item and `video` stays as it was, so the rotation and URL must
    // be carried over. A 4 by 4 frame will do, as only its presence is checked.
    const auto withPicture = SourceItems::withThumbnail(video, VideoFrame::allocate(4, 4));
    EXPECT_TRUE(withPicture.thumbnail());
    EXPECT_EQ(withPicture.rotationAngle(), 90);
    EXPECT_EQ(withPicture.mediaURL(), video.mediaURL());
}

TEST(SourceItemsTest, MediaIDsAreFreshUpperCaseUUIDs) {
    // The fixed 4 is the version digit of a random UUID, and 8, 9, A or B its variant digit.
    // regex_match must cover the whole string, so lower case or trailing text fails.
    const std::regex form("media_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = SourceItems::newMediaID(), b = SourceItems::newMediaID();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ulvano

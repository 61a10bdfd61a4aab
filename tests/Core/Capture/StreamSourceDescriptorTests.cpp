/*
 * Checks the value behaviour of a capture source, which is one of four cases: display, window,
 * video file or still image. Its id and title are derived from the fields of its case, while
 * equality and hashing take in every field, so two sources can share an id and still differ.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"

namespace ulvano {
namespace {

using D = StreamSourceDescriptor;

TEST(StreamSourceDescriptor, IdsJoinPrefixAndKeyWithPlainPaths) {
    struct Case {
        D descriptor;
        std::string id;
    };
    const Case cases[] = {
        {D::display(1, "Built-in", true), "display_1"},
        {D::window(4711, "Downloads", "Finder"), "window_4711"},
        {D::videoFile("/Users/a/My Movie.mov", "My Movie", true), "video_/Users/a/My Movie.mov"},
        {D::staticImage("/tmp/ä b.png", "pic"), "image_/tmp/ä b.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.descriptor.id(), c.id);
}

TEST(StreamSourceDescriptor, TitlesJoinAppAndWindowWithEmDash) {
    EXPECT_EQ(D::window(1, "Downloads", "Finder").title(), "Finder \u2014 Downloads");
    EXPECT_EQ(D::display(2, "DELL U2720Q", false).title(), "DELL U2720Q");
    EXPECT_EQ(D::videoFile("/v.mp4", "Clip", false).title(), "Clip");
    // Empty names are valid.
    EXPECT_EQ(D::display(3, "", false).title(), "");
    // The separator stays even when the window title is empty, trailing blank included.
    EXPECT_EQ(D::window(4, "", "Term").title(), "Term \u2014 ");
}

TEST(StreamSourceDescriptor, EqualityAndHashAreFieldByFieldWithinACase) {
    EXPECT_NE(D::videoFile("/v.mp4", "v", true), D::videoFile("/v.mp4", "v", false));
    // The same number in another case is another source.
    EXPECT_NE(D::display(7, "x", false), D::window(7, "x", ""));
    EXPECT_EQ(D::window(7, "x", "a"), D::window(7, "x", "a"));
    EXPECT_NE(D::videoFile("/a.png", "a", false), D::staticImage("/a.png", "a"));

    // Four entries leave three: the second repeats the first, while the third differs from it only
    // in the built-in flag and so counts separately.
    std::unordered_set<D> set{D::display(1, "a", true), D::display(1, "a", true), D::display(1, "a", false),
                              D::staticImage("/a.png", "a")};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<D>{}(D::window(9, "n", "app")), std::hash<D>{}(D::window(9, "n", "app")));
}

TEST(StreamSourceDescriptor, CopiesAreIndependent) {
    D original = D::window(5, "w", "app");
    D copy = original;
    copy = D::display(5, "w", false);
    // Assigning another case to the copy must not reach the original, which still holds its
    // window.
    EXPECT_EQ(original.asWindow()->windowID, 5u);
    EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace ulvano

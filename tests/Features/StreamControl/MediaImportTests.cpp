/*
 * Checks which files and URLs may be imported as media. MediaImport::check has three outcomes: a
 * candidate, nothing for a kind it does not know, or an Error saying why the location is refused.
 * outcomeOf folds these into one value so that a single table can compare them. The files and
 * special nodes are made in a temporary folder that belongs to the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Features/StreamControl/ViewModels/MediaImport.h"
#include "Platform/Base/Error.h"
#include "Support/TempFolder.h"

namespace ulvano {
namespace {

class MediaImportTest : public ::testing::Test {
protected:
    // Every file holds the same five letters, so a file is accepted as image or video by its name
    // and type on disk, not by its content.
    std::string file(const std::string& name) { return folder_.write(name, "bytes"); }
    testing::TempFolder folder_{"ulvano-import"};
    // Bound to folder_, so it has to be declared after it.
    const std::filesystem::path& dir_ = folder_.path();
};

struct Outcome {
    bool accepted = false;
    bool isVideo = false;
    std::optional<int> errorCode;
};

// An accepted file sets accepted and isVideo, a refused one sets errorCode, and an unknown kind
// leaves all fields at their defaults. The error's domain and text are checked here, so each
// refused row in the table gets those checks as well.
Outcome outcomeOf(const std::string& location) {
    Outcome outcome;
    try {
        if (auto candidate = MediaImport::check(location)) {
            outcome.accepted = true;
            outcome.isVideo = candidate->isVideo;
        }
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, MediaImport::errorDomain);
        EXPECT_FALSE(error.localizedDescription().empty());
        outcome.errorCode = error.code;
    }
    return outcome;
}

TEST_F(MediaImportTest, AcceptsOnlyRegularLocalFilesOfKnownKinds) {
    const std::string fifo = (dir_ / "pipe.mp4").string();
    // The special entries all carry media extensions, so a check of the name alone would let them
    // through.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "folder.png");
    std::filesystem::create_symlink(file("target.jpg"), dir_ / "link.jpg");
    // A link is judged by what it leads to: this one ends at a device and is refused, while
    // link.jpg ends at a regular file and is accepted.
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.mp4");
    // A link to itself can never be resolved; it must give an error instead of an endless walk.
    std::filesystem::create_symlink(dir_ / "loop.png", dir_ / "loop.png");

    struct Case {
        std::string label;
        std::string location;
        Outcome expected;
    };
    // Extensions match in any letter case. The type on disk is checked as well, so folder.png is
    // refused as not regular, whereas notes.txt is a regular file of an unknown kind and gives no
    // error. A file URL that names another host counts as remote, just like http and smb.
    const Case cases[] = {
        {"image", file("photo.png"), {true, false, {}}},
        {"video", file("clip.mp4"), {true, true, {}}},
        {"upper-case video", file("HOLIDAY.MOV"), {true, true, {}}},
        {"upper-case still", file("IMG_0001.HEIC"), {true, false, {}}},
        {"mixed-case still", file("scan.Jpg"), {true, false, {}}},
        {"link to a file", (dir_ / "link.jpg").string(), {true, false, {}}},
        {"text file", file("notes.txt"), {false, false, {}}},
        {"no extension", file("README"), {false, false, {}}},
        {"named pipe", fifo, {false, false, MediaImport::notRegularFile}},
        {"directory", (dir_ / "folder.png").string(), {false, false, MediaImport::notRegularFile}},
        {"device node", "/dev/null", {false, false, MediaImport::notRegularFile}},
        {"link to a device", (dir_ / "zero.mp4").string(), {false, false, MediaImport::notRegularFile}},
        {"link that leads to itself", (dir_ / "loop.png").string(), {false, false, MediaImport::notRegularFile}},
        {"missing file", (dir_ / "gone.png").string(), {false, false, MediaImport::missingFile}},
        {"http URL", "http://example.org/movie.mp4", {false, false, MediaImport::remoteURL}},
        {"smb URL", "smb://server/share/photo.jpg", {false, false, MediaImport::remoteURL}},
        {"file URL of another host", "file://server/photo.jpg", {false, false, MediaImport::remoteURL}},
        // The settings hold text only: such a path could be neither stored nor opened again.
        {"name that is not UTF-8", file("\xFF\xFE.png"), {false, false, MediaImport::nameNotUtf8}},
        {"URL of a name that is not UTF-8", "file://" + (dir_ / "%FF%FE.png").string(),
         {false, false, MediaImport::nameNotUtf8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome got = outcomeOf(c.location);
        EXPECT_EQ(got.accepted, c.expected.accepted);
        EXPECT_EQ(got.isVideo, c.expected.isVideo);
        // Compared as optionals, so a row without a code also fails when an error is thrown.
        EXPECT_EQ(got.errorCode, c.expected.errorCode);
    }
    // Refused names are left alone.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "\xFF\xFE.png"));
}

// The candidate carries the decoded path and name, so "with%20space.webp" must lead to the file on
// disk with a real space. An empty host and "localhost" both mean this machine.
TEST_F(MediaImportTest, FileURLsAreDecodedToTheirPath) {
    const std::string path = file("with space.webp");
    const std::string url = "file://" + (dir_ / "with%20space.webp").string();
    auto candidate = MediaImport::check(url);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->path, std::filesystem::path(path));
    EXPECT_EQ(candidate->name, "with space.webp");
    EXPECT_FALSE(candidate->isVideo);
    EXPECT_TRUE(MediaImport::check("file://localhost" + path));

    // An escape needs two hex digits, so the lone "2" after the percent sign makes the URL
    // invalid.
    EXPECT_EQ(MediaImport::localPath("file:///tmp/a%2"), std::nullopt);
    // %00 would decode to a NUL, which ends a path in system calls and would name a different
    // file, "/tmp/a".
    EXPECT_EQ(MediaImport::localPath("file:///tmp/a%00b"), std::nullopt);
    // Without a scheme the text is taken as a path as it stands.
    EXPECT_EQ(MediaImport::localPath("/tmp/plain"), std::filesystem::path("/tmp/plain"));
}

}  // namespace
}  // namespace ulvano

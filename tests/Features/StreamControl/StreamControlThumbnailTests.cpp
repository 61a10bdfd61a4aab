#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Features/StreamControl/StreamControlTestSupport.h"
#include "Platform/Media/HeldReadMount.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano::testing {
namespace {

bool hasPicture(const StreamControlViewModel& model, const std::string& id) {
    for (const auto& item : model.availableMediaSources().get())
        if (item.id() == id) return static_cast<bool>(item.thumbnail());
    return false;
}

nlohmann::json savedItem(const std::string& id, const std::filesystem::path& path, int angle = 0) {
    return {{"id", id}, {"name", path.filename().string()}, {"path", path.string()}, {"isVideo", false},
            {"rotationAngle", angle}};
}

// Every list the other copy writes names the items whose pictures are still being made: each
// picture is still made once, not once more per list. Here the last item's file answers
// slowly (a share that stopped answering) while ten lists arrive; a picture asked for after it
// comes as soon as that one is done, with no repeats of the slow file queued before it.
TEST(StreamControlThumbnailTest, APictureOnItsWayIsNotAskedForAgainByLaterLists) {
    MediaFixtures media;
    std::optional<HeldReadMount> slow;
    try {
        slow.emplace(media.image("slow.png", 64, 48));
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "needs a FUSE file system of its own: " << error.what();
    }
    StreamControlFixture f;
    nlohmann::json library = nlohmann::json::array();
    for (int i = 0; i < 10; ++i)
        library.push_back(savedItem("media_" + std::to_string(i), media.image(std::to_string(i) + ".png")));
    library.push_back(savedItem("media_slow", slow->path()));
    const auto store = f.prefs->defaults();
    store->setValue(AppPreferencesManager::savedMediaLibraryKey, library);
    f.prefs = std::make_shared<AppPreferencesManager>(store);
    // However the test ends, the held reads go on before the model waits for its thumbnail thread.
    struct Release {
        HeldReadMount& mount;
        ~Release() { mount.release(); }
    } release{*slow};
    slow->hold();
    f.build();
    ASSERT_TRUE(slow->waitForHeldRead(std::chrono::seconds(20)));
    ASSERT_TRUE(f.settle([&] { return hasPicture(*f.model, "media_9"); }));
    EXPECT_EQ(f.model->thumbnailsInFlight(), 1u);

    DefaultsStore otherCopy(f.folder / "defaults.json");
    for (int turn = 1; turn <= 10; ++turn) {
        library[0]["rotationAngle"] = (turn % 4) * 90;
        otherCopy.setValue(AppPreferencesManager::savedMediaLibraryKey, library);
        otherCopy.flush();
        EXPECT_TRUE(f.settle([&] {
            return f.model->availableMediaSources().get().at(0).rotationAngle() == (turn % 4) * 90;
        }));
    }
    EXPECT_EQ(f.model->thumbnailsInFlight(), 1u);

    slow->release();
    EXPECT_TRUE(f.settle([&] { return hasPicture(*f.model, "media_slow"); }));
    slow->hold();
    f.model->importMediaURL(media.image("late.png").string());
    const std::string late = f.model->availableMediaSources().get().at(0).id();
    EXPECT_TRUE(f.settle([&] { return hasPicture(*f.model, late); }));
    EXPECT_EQ(f.model->thumbnailsInFlight(), 0u);
}

}  // namespace
}  // namespace ulvano::testing

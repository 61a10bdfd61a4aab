/*
 * Checks the Qt side of stream control: list models that change row by row, the object whose
 * properties QML binds to, and the provider of source pictures. The list tests call `setRows` and
 * count the model's signals. The object tests wrap the fixture's view model, change it through the
 * fake hub or through property writes, run the queue, and then look at values and notify signals.
 * Spies are created after the starting state is in place, so they count only the change under
 * test.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "Features/StreamControl/StreamControlTestSupport.h"
#include "Features/StreamControl/ViewModels/IdKeyedListModel.h"
#include "Features/StreamControl/ViewModels/SourceItems.h"
#include "Features/StreamControl/ViewModels/SourceThumbnailProvider.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModelObject.h"

namespace ulvano::testing {
namespace {

// Keeps one QCoreApplication alive around all the tests of the program: it is made before the
// first test and destroyed after the last, rather than during static destruction.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    // QCoreApplication takes argc by reference and keeps using argv, so both have to live as long
    // as it does. They are members declared before `app_`, which is therefore destroyed first.
    int argc_ = 1;
    char name_[16] = "face_tests";
    // argv ends with a null pointer that argc does not count.
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment and deletes it, so nothing here may.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Counts every structural signal of a list.
struct ListSpy {
    // Counting begins at construction, so a spy is made after the rows it should ignore have been
    // set.
    explicit ListSpy(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved),
          moved(model, &QAbstractItemModel::rowsMoved),
          changed(model, &QAbstractItemModel::dataChanged),
          reset(model, &QAbstractItemModel::modelReset) {}
    QSignalSpy inserted, removed, moved, changed, reset;
    // Counts signals, not rows: three rows inserted in one go add 1.
    int total() const {
        return static_cast<int>(inserted.count() + removed.count() + moved.count() + changed.count() + reset.count());
    }
};

std::vector<QString> ids(const IdKeyedListModel& model) {
    std::vector<QString> result;
    for (int i = 0; i < model.count(); ++i) result.push_back(model.idAt(i));
    return result;
}

// The first field is the key that rows are matched by; the values follow the model's role names in
// order. `row("a", 1)` has the key "a", "a" as `itemId` and 1 as `value`.
IdKeyedListModel::Row row(const char* id, int value) { return {id, {QString(id), value}}; }

// One step from an old list to a new one. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct ReorderCase {
    const char* name;
    std::vector<std::pair<const char*, int>> before, after;
};

class IdKeyedListModelTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(IdKeyedListModelTest, ReachesTheNewListInPlace) {
    IdKeyedListModel model({"itemId", "value"});
    // Qt's tester follows the model's signals and ends the run if they don't match its rows, which
    // catches a wrong insert, move or remove even when the final list is right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<IdKeyedListModel::Row> first, second;
    for (auto [id, value] : GetParam().before) first.push_back(row(id, value));
    for (auto [id, value] : GetParam().after) second.push_back(row(id, value));
    model.setRows(first);
    ListSpy spy(&model);
    model.setRows(second);

    // An id may be listed twice, and its first place wins: b, a, b is expected to become b, a.
    std::vector<QString> expected;
    for (auto [id, value] : GetParam().after)
        if (std::find(expected.begin(), expected.end(), QString(id)) == expected.end()) expected.push_back(id);
    EXPECT_EQ(ids(model), expected);
    // A reset would make a view rebuild its rows and lose its place, so it is ruled out even for
    // an emptied or reversed list.
    EXPECT_EQ(spy.reset.count(), 0);
    for (int i = 0; i < model.count(); ++i) {
        // Finds the first entry with the id, so for the repeated "b" with 2 and then 4 the value
        // wanted is 2.
        const auto wanted = std::find_if(GetParam().after.begin(), GetParam().after.end(),
                                         [&](const auto& entry) { return QString(entry.first) == model.idAt(i); });
        EXPECT_EQ(model.valueAt(i, "value").toInt(), wanted->second);
    }
}

// "mixed" needs every kind of change at once: c goes, x comes, b changes from 2 to 5, and d and a
// swap ends.
INSTANTIATE_TEST_SUITE_P(
    Lists, IdKeyedListModelTest,
    ::testing::Values(ReorderCase{"unchanged", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
                      ReorderCase{"fromEmpty", {}, {{"a", 1}, {"b", 2}}},
                      ReorderCase{"toEmpty", {{"a", 1}, {"b", 2}}, {}},
                      ReorderCase{"reversed", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"c", 3}, {"b", 2}, {"a", 1}}},
                      ReorderCase{"mixed", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, {{"d", 4}, {"x", 9}, {"b", 5}, {"a", 1}}},
                      ReorderCase{"repeatedId", {{"a", 1}}, {{"b", 2}, {"a", 3}, {"b", 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdKeyedListModel, AnUnchangedListAnnouncesNothingAndAChangedRowOnlyItself) {
    IdKeyedListModel model({"itemId", "value"});
    model.setRows({row("a", 1), row("b", 2), row("c", 3)});
    ListSpy spy(&model);
    model.setRows({row("a", 1), row("b", 2), row("c", 3)});
    EXPECT_EQ(spy.total(), 0);
    model.setRows({row("a", 1), row("b", 7), row("c", 3)});
    // Stops the test here on a wrong count, because the next line reads the first recorded signal.
    ASSERT_EQ(spy.changed.count(), 1);
    EXPECT_EQ(spy.changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(spy.total(), 1);
}

struct FaceFixture : StreamControlFixture {
    std::unique_ptr<StreamControlViewModelObject> face;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // Builds the view model first, since the face wraps it, then puts a tester on each of the
    // face's seven lists. A badly announced change in a list a test isn't looking at still ends
    // the run.
    void buildFace() {
        build();
        face = std::make_unique<StreamControlViewModelObject>(model);
        for (auto* list : {face->resolutions(), face->frameRates(), face->encoders(), face->devices(), face->displays(),
                           face->windows(), face->mediaSources()})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                list, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }
    ~FaceFixture() {
        // The testers watch lists that belong to the face, so they go first. The face goes before
        // the base destructor runs, which waits until the model has a single owner left.
        testers.clear();
        face.reset();
    }
};

TEST(StreamControlViewModelObject, ARepublishedDeviceListLeavesTheRowsAlone) {
    FaceFixture f;
    f.buildFace();
    f.list({deviceEntry("adb_A", DevicePlatform::android, "A"), deviceEntry("adb_B", DevicePlatform::android, "B")});
    ASSERT_EQ(ids(*f.face->devices()), (std::vector<QString>{"adb_A", "adb_B"}));

    ListSpy spy(f.face->devices());
    f.list({deviceEntry("adb_A", DevicePlatform::android, "A"), deviceEntry("adb_B", DevicePlatform::android, "B")});
    f.queue->runUntilIdle();
    // The second listing holds equal devices, so not even a data change may be announced.
    EXPECT_EQ(spy.total(), 0);

    // A device starting: its own row changes (connecting, then streaming), nothing else.
    f.face->startDeviceTransmission("adb_B");
    ASSERT_TRUE(f.settle([&] { return f.stateOf("adb_B") == DeviceConnectionState::streaming &&
                                      f.model->connectingDeviceIDs().get().empty(); }));
    EXPECT_EQ(spy.inserted.count() + spy.removed.count() + spy.reset.count(), 0);
    // adb_B is in row 1; a signal for row 0 would mean that A was redrawn for B's start.
    for (const auto& signal : spy.changed) EXPECT_EQ(signal.at(0).toModelIndex().row(), 1);
    EXPECT_TRUE(f.face->devices()->valueAt(1, "isStreaming").toBool());
    EXPECT_TRUE(f.face->isSending());

    // A missed by two listings in a row: its row goes, in place.
    f.list({deviceEntry("adb_B", DevicePlatform::android, "B", DeviceConnectionState::streaming)});
    f.list({deviceEntry("adb_B", DevicePlatform::android, "B", DeviceConnectionState::streaming)});
    f.queue->runUntilIdle();
    // Two listings without A give one removal in total, and the rows are not rebuilt.
    EXPECT_EQ(spy.removed.count(), 1);
    EXPECT_EQ(spy.reset.count(), 0);
}

// Writing the current value again still counts as a write and a notification, while a value that
// matches no option changes nothing.
TEST(StreamControlViewModelObject, WritesGoThroughTheViewModelEveryTimeAndNotifyOnce) {
    FaceFixture f;
    f.buildFace();
    QSignalSpy bitrate(f.face.get(), &StreamControlViewModelObject::targetBitrateMbpsChanged);
    int writes = 0;
    // Holds the subscription for the whole test, so that writes reaching the preferences are
    // counted beside the notifications.
    auto counting = f.prefs->targetBitrateMbpsPublisher().subscribe([&](double) { ++writes; });

    f.face->setProperty("targetBitrateMbps", f.face->targetBitrateMbps());
    f.face->setProperty("targetBitrateMbps", 8.0);
    EXPECT_EQ(bitrate.count(), 2);
    EXPECT_EQ(writes, 2);
    // The write also reached the running pipeline's encoder, not only the preferences.
    EXPECT_EQ(f.model->pipeline()->h264h265Encoder().targetBitrateMbps(), 8.0);

    QSignalSpy codec(f.face.get(), &StreamControlViewModelObject::selectedVideoCodecChanged);
    f.face->setProperty("selectedVideoCodec", QString("JPEG"));
    f.face->setProperty("selectedVideoCodec", QString("nonsense"));
    // One notification for two writes: the unknown codec name is ignored and JPEG stays selected.
    EXPECT_EQ(codec.count(), 1);
    EXPECT_EQ(f.face->selectedVideoCodec(), "JPEG");
    EXPECT_EQ(f.face->selectedVideoCodecIndex(), 2);

    QSignalSpy fps(f.face.get(), &StreamControlViewModelObject::selectedFPSChanged);
    f.face->setProperty("selectedFPS", 30);
    // 45 is not one of the frame rates on offer, so 30 stays and no signal is sent.
    f.face->setProperty("selectedFPS", 45);
    EXPECT_EQ(fps.count(), 1);
    EXPECT_EQ(f.prefs->targetFrameRate(), FrameRateOption::fps30);
    EXPECT_EQ(f.face->selectedFPSIndex(), 0);
}

TEST(StreamControlViewModelObject, SendingIsReadOnlyForQml) {
    FaceFixture f;
    f.buildFace();
    const QMetaObject* meta = f.face->metaObject();
    // An unknown name gives an invalid property, which the next check reports before the others
    // could pass or fail for the wrong reason.
    const QMetaProperty sending = meta->property(meta->indexOfProperty("isSending"));
    ASSERT_TRUE(sending.isValid());
    // QML can bind to the flag and is told of changes, but has to use the start and stop calls to
    // change it.
    EXPECT_FALSE(sending.isWritable());
    EXPECT_TRUE(sending.hasNotifySignal());
}

TEST(StreamControlViewModelObject, ResolutionsAndSourcesAreChosenById) {
    FaceFixture f;
    f.buildFace();
    ASSERT_EQ(f.face->resolutions()->count(), 6);
    QSignalSpy resolution(f.face.get(), &StreamControlViewModelObject::selectedResolutionChanged);
    // The id is read from the row itself, so the test relies only on the row's place and on the
    // text checked below.
    f.face->selectResolution(f.face->resolutions()->valueAt(3, "optionId").toString());
    EXPECT_EQ(resolution.count(), 1);
    EXPECT_EQ(f.face->selectedResolutionIndex(), 3);
    EXPECT_EQ(f.face->selectedResolutionText(), "1280 \u00D7 720");
    // An id that is not in the list leaves the selection alone and announces nothing.
    f.face->selectResolution("no such option");
    EXPECT_EQ(resolution.count(), 1);

    ASSERT_EQ(f.face->displays()->count(), 2);
    QSignalSpy source(f.face.get(), &StreamControlViewModelObject::selectedSourceChanged);
    f.face->selectSource("display_12");
    EXPECT_EQ(source.count(), 1);
    EXPECT_EQ(f.face->selectedSourceId(), "display_12");
    EXPECT_EQ(f.face->sourceName("display_12"), f.face->selectedSourceName());
}

TEST(StreamControlViewModelObject, TheSelectedResolutionIsAnnouncedOnlyWhenItChanges) {
    FaceFixture f;
    f.buildFace();
    // Chosen before the spies are made, so the selection's own signal is not counted.
    f.face->selectResolution(f.face->resolutions()->valueAt(2, "optionId").toString());
    const QString chosen = f.face->selectedResolutionText();
    QSignalSpy resolution(f.face.get(), &StreamControlViewModelObject::selectedResolutionChanged);
    ListSpy rows(f.face->resolutions());
    // The device polls find nothing new.
    for (int poll = 0; poll < 3; ++poll) {
        f.list({});
        f.queue->runUntilIdle();
    }
    EXPECT_EQ(resolution.count(), 0);
    EXPECT_EQ(rows.total(), 0);

    // A device with a size of its own comes first in the list: the selection moves down a row.
    const ConnectedDeviceItem tablet("adb_A", "Tab", "", DevicePlatform::android, DeviceConnectionState::online, true,
                                     std::nullopt, 0, 60, "", 2000, 1200);
    f.list({tablet});
    f.queue->runUntilIdle();
    // The six standard rows and the tablet's 2000 by 1200.
    ASSERT_EQ(f.face->resolutions()->count(), 7);
    // The choice is the same, but its index goes from 2 to 3, and a view bound to the index has to
    // hear of that once.
    EXPECT_EQ(resolution.count(), 1);
    EXPECT_EQ(f.face->selectedResolutionIndex(), 3);
    EXPECT_EQ(f.face->selectedResolutionText(), chosen);
    // And stays put while the polls find the tablet again.
    f.list({tablet});
    f.queue->runUntilIdle();
    EXPECT_EQ(resolution.count(), 1);
}

TEST(StreamControlViewModelObject, ErrorTextIsShownAndDismissed) {
    FaceFixture f;
    f.buildFace();
    QSignalSpy error(f.face.get(), &StreamControlViewModelObject::errorMessageChanged);
    f.model->pipeline()->onError(Error("VTJPEGEncoder", 1, "encoder gone"));
    // The error raised by the pipeline reaches the face through the queue, so it has to run before
    // the text can be read.
    f.queue->runUntilIdle();
    EXPECT_TRUE(f.face->hasErrorMessage());
    EXPECT_EQ(f.face->errorMessage(), "encoder gone");
    f.face->dismissError();
    EXPECT_FALSE(f.face->hasErrorMessage());
    // At least one signal for the text appearing and one for its removal; more are allowed.
    EXPECT_GE(error.count(), 2);
}

TEST(SourceThumbnailProvider, CopiesTheBgraPictureAndKnowsOnlyListedSources) {
    VideoFrame picture = VideoFrame::allocate(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Rows are stepped by the stride, which may be larger than the 3 * 4 = 12 bytes of
            // pixels in a row.
            std::uint8_t* pixel = picture.mutableData() + y * picture.stride() + x * 4;
            pixel[0] = 10;   // blue
            pixel[1] = 20;   // green
            pixel[2] = 200;  // red
            pixel[3] = 255;
        }
    const QImage image = SourceThumbnailProvider::toImage(picture);
    ASSERT_EQ(image.size(), QSize(3, 2));
    // The bytes 10, 20, 200 have to come back as red 200, green 20, blue 10; swapped channels
    // would give red 10. The last pixel of the last row also shows a wrong stride or size.
    EXPECT_EQ(image.pixel(2, 1), qRgba(200, 20, 10, 255));
    EXPECT_TRUE(SourceThumbnailProvider::toImage(VideoFrame()).isNull());

    FaceFixture f;
    f.buildFace();
    SourceThumbnailProvider provider(f.model);
    QSize size;
    EXPECT_TRUE(provider.requestImage("display_11/0", &size, {}).isNull());  // displays carry none
    EXPECT_TRUE(provider.requestImage("no%20such/0", &size, {}).isNull());
    // Neither failed request may report a size. A default QSize is invalid and so counts as empty.
    EXPECT_TRUE(size.isEmpty());

    // A media card's picture, by its percent-encoded id.
    f.model->setAvailableMediaSources(
        {SourceItems::withThumbnail(SourceItems::mediaItem("media 1", "photo", "/m/photo.png", false, 0), picture)});
    // "media%201" is decoded to "media 1" before the lookup; without that, the listed item would
    // not be found.
    const QImage shown = provider.requestImage("media%201/0", &size, {});
    EXPECT_EQ(shown.size(), QSize(3, 2));
    EXPECT_EQ(size, QSize(3, 2));
    EXPECT_EQ(shown.pixel(2, 1), qRgba(200, 20, 10, 255));
}

}  // namespace
}  // namespace ulvano::testing

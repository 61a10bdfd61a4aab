/*
 * Drives the H.264 and HEVC encoder with synthetic pictures and checks the frames, callbacks and
 * session settings that come back. The parameterised tests run once per codec; two of them encode
 * a whole stream, which is examined unit by unit, decoded again and read by ffprobe. The later
 * tests cover settings, codec switches, time stamps, failures and the asynchronous path, where a
 * callback shares mutex-guarded state with the test. Two of them hold that callback on a condition
 * variable to fix which pictures are waiting, so the order of submit, wait, release and notify
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <map>
#include <mutex>
#include <random>

#include "Core/Codec/VideoToolbox/VTH264H265Decoder.h"
#include "Core/Codec/VideoToolbox/VTH264H265Encoder.h"
#include "Platform/Video/VideoDecoder.h"
#include "CodecTestSupport.h"

namespace ulvano {
namespace {

using testing::movingPicture;
using testing::unitTypes;

// One codec's expectations. ffprobeFormat is ffprobe's -f value, the extension of the stream file
// and the test name suffix, so it has to stay a plain alphanumeric word that differs between
// cases.
struct CodecCase {
    VideoCodecFormat format;
    VideoCodec codec;
    std::vector<int> parameterSets;  // unit types a key frame starts with
    std::string ffprobeFormat;
    std::string profile;
};

const CodecCase kH264{VideoCodecFormat::h264, VideoCodec::h264, {7, 8}, "h264", "High"};
const CodecCase kHEVC{VideoCodecFormat::h265, VideoCodec::hevc, {32, 33, 34}, "hevc", "Main"};

std::string caseName(const ::testing::TestParamInfo<CodecCase>& info) { return info.param.ffprobeFormat; }

// H.264 has one IDR slice type, while HEVC has two, 19 and 20. Other HEVC random access types,
// such as 21, do not count as IDR here.
bool isIDR(VideoCodec codec, int type) { return codec == VideoCodec::h264 ? type == 5 : (type == 19 || type == 20); }

class EncoderStreamTest : public ::testing::TestWithParam<CodecCase> {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;
    static constexpr int kFPS = 15;
    static constexpr int kFrames = 40;
    // Not a multiple of kFPS, so the tests can tell whether the key-frame interval restarts at the
    // requested frame: that gives 22 and 37, where counting from the first picture would give 15
    // and 30.
    static constexpr int kForcedAt = 7;

    // 40 pictures 1/15 s apart with a key frame requested before picture 7.
    std::vector<EncodedFrame> encodeStream() {
        VTH264H265Encoder encoder(GetParam().format, 2, std::nullopt, kFPS);
        std::vector<EncodedFrame> frames;
        for (int i = 0; i < kFrames; ++i) {
            if (i == kForcedAt) encoder.requestKeyFrame();
            // Multiplying before dividing keeps the rounding from adding up over the pictures:
            // picture 1 lands at 1,066,666,666 and picture 15 at exactly 2,000,000,000.
            const std::uint64_t ts = 1'000'000'000ULL + static_cast<std::uint64_t>(i) * 1'000'000'000ULL / kFPS;
            auto frame = encoder.encode(movingPicture(kWidth, kHeight, i), ts);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // has to return a vector.
            EXPECT_TRUE(frame) << "picture " << i;
            if (frame) frames.push_back(*frame);
        }
        return frames;
    }
};

TEST_P(EncoderStreamTest, UnitsKeyFramesAndParameterSetsFollowTheFrameContract) {
    const auto& c = GetParam();
    const auto frames = encodeStream();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_TRUE(testing::everyUnitHasFourByteStartCode(frame));
        EXPECT_EQ(frame.codecType(), wireType(c.format));
        EXPECT_EQ(frame.width(), kWidth);
        EXPECT_EQ(frame.height(), kHeight);
        EXPECT_DOUBLE_EQ(frame.quality(), 2.0);
        const auto types = unitTypes(c.codec, frame);
        bool hasSets = false, hasIDR = false;
        for (int t : types) {
            hasSets |= annexb::isParameterSet(c.codec, t);
            hasIDR |= isIDR(c.codec, t);
        }
        // Key frames: the first, the requested one, and one per key-frame interval after it.
        const bool expectKey = i == 0 || i == kForcedAt || i == kForcedAt + kFPS || i == kForcedAt + 2 * kFPS;
        // With kForcedAt 7 and kFPS 15 the key frames are 0, 7, 22 and 37; the other indexes must
        // be delta frames.
        EXPECT_EQ(frame.isKeyFrame(), expectKey);
        if (frame.isKeyFrame()) {
            // ASSERT, since the range built next would run past the end of a shorter list.
            ASSERT_GE(types.size(), c.parameterSets.size() + 1);
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + c.parameterSets.size()), c.parameterSets);
            EXPECT_TRUE(hasIDR);
        } else {
            EXPECT_FALSE(hasSets);
            EXPECT_FALSE(hasIDR);
        }
    }
}

TEST_P(EncoderStreamTest, WholeStreamAndEveryKeyFrameOnwardDecode) {
    const auto& c = GetParam();
    const auto frames = encodeStream();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t start = 0; start < frames.size(); ++start) {
        if (!frames[start].isKeyFrame()) continue;
        // A new decoder for each start, so that nothing learnt from earlier frames can hide a key
        // frame that is not self-contained.
        VideoDecoder decoder(c.codec);
        int decoded = 0;
        for (std::size_t i = start; i < frames.size(); ++i) {
            // Each call must hand back its picture at once. Nothing is flushed at the end, so
            // delayed output would leave the count short.
            VideoFrame picture = decoder.decode(view(frames[i].data()));
            if (picture && picture.width() == kWidth && picture.height() == kHeight) ++decoded;
        }
        EXPECT_EQ(decoded, kFrames - static_cast<int>(start)) << "from key frame " << start;
    }

    testing::TempDir dir;
    const auto file = dir.path() / ("stream." + c.ffprobeFormat);
    testing::writeStream(file, frames);
    // ffprobe gives a second reading of the same bytes. runProgram returns an empty string when
    // the run throws an Error, so a missing tool makes the three searches below fail and does not
    // skip them.
    const std::string report = testing::runProgram(
        "ffprobe", {"-v", "error", "-f", c.ffprobeFormat, "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,profile,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
         file.string()});
    // The closing newline makes the match exact: without it 40 would also match 400, and the
    // profile Main would match Main 10.
    EXPECT_NE(report.find("nb_read_frames=" + std::to_string(kFrames) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("profile=" + c.profile + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("width=320\nheight=180\n"), std::string::npos) << report;
}

TEST_P(EncoderStreamTest, OddSizesAreCroppedToEven) {
    VTH264H265Encoder encoder(GetParam().format, 4, std::nullopt, 30);
    auto frame = encoder.encode(movingPicture(1921, 1081, 0), 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 1920);
    EXPECT_EQ(frame->height(), 1080);
    VideoDecoder decoder(GetParam().codec);
    VideoFrame picture = decoder.decode(view(frame->data()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture.width(), 1920);
    EXPECT_EQ(picture.height(), 1080);
}

TEST_P(EncoderStreamTest, AKeyFrameComesOnceASecondOfTimeAtLowPictureRates) {
    // 60 pictures per second expected, but a picture only every 0.4 s.
    VTH264H265Encoder encoder(GetParam().format, 2, std::nullopt, 60);
    // Counted in pictures, a 60-picture interval would not end within these eight, so the later
    // key frames can only come from the time stamps.
    std::vector<bool> keys;
    for (int i = 0; i < 8; ++i) {
        auto frame = encoder.encode(movingPicture(160, 96, i), 5'000'000'000ULL + i * 400'000'000ULL);
        ASSERT_TRUE(frame);
        keys.push_back(frame->isKeyFrame());
    }
    // Times from the first picture are 0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4 and 2.8 s. Picture 3 is the
    // first at least a second after picture 0, and picture 6 comes 1.2 s after picture 3. Counting
    // whole seconds from the start would have chosen picture 5.
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false, true, false}));
}

TEST_P(EncoderStreamTest, LiveBitRateChangesKeepTheSessionWhereTheEncoderAllowsIt) {
    VTH264H265Encoder encoder(GetParam().format, 2, std::nullopt, 30);
    ASSERT_TRUE(encoder.encode(movingPicture(160, 96, 0), 1'000'000'000));
    encoder.setBitrate(6);
    // Only 33 ms later, so the one-second interval cannot be the cause of a key frame.
    auto next = encoder.encode(movingPicture(160, 96, 1), 1'033'000'000);
    ASSERT_TRUE(next);
    EXPECT_EQ(encoder.currentSession()->rate.bitRate, 6'000'000);
    // libx264 changes its rate in place; libx265 needs a new session, which starts with a key frame.
    EXPECT_EQ(next->isKeyFrame(), GetParam().codec == VideoCodec::hevc);
    EXPECT_DOUBLE_EQ(next->quality(), 6.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderStreamTest, ::testing::Values(kH264, kHEVC), caseName);

TEST(VTH264H265Encoder, SettingsAreClampedAsDocumented) {
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 8.5, VTH264H265Encoder::Dimensions{1280, 720}, 0);
    // Construction takes the values as given.
    EXPECT_DOUBLE_EQ(encoder.targetBitrateMbps(), 8.5);
    EXPECT_EQ(encoder.targetFPS(), 0);
    ASSERT_TRUE(encoder.encode(movingPicture(64, 64, 0), 1));
    EXPECT_EQ(encoder.currentSession()->rate.bitRate, 8'500'000);
    // A session cannot run at 0 pictures per second, so it is built with 1 while targetFPS still
    // reports the 0 that was given.
    EXPECT_EQ(encoder.currentSession()->fps, 1);

    encoder.setBitrate(0.5);
    EXPECT_DOUBLE_EQ(encoder.targetBitrateMbps(), 1.0);
    encoder.setBitrate(150);
    EXPECT_DOUBLE_EQ(encoder.targetBitrateMbps(), 100.0);
    encoder.setBitrate(10);
    // 10 Mbit/s is 10,000,000 bits per second; the other two values are each 1,875,000 x 8 =
    // 15,000,000, one and a half times the rate.
    const VideoRateControl expected{10'000'000, 1'875'000 * 8, 1'875'000 * 8};
    EXPECT_EQ(encoder.currentSession()->rate, expected);

    encoder.setTargetFPS(0);
    EXPECT_EQ(encoder.targetFPS(), 1);
    encoder.setTargetFPS(-5);
    EXPECT_EQ(encoder.targetFPS(), 1);
    encoder.setTargetFPS(30);
    ASSERT_TRUE(encoder.encode(movingPicture(64, 64, 1), 2));
    EXPECT_EQ(encoder.currentSession()->fps, 30);

    encoder.setTargetDimensions(0, 720);
    EXPECT_FALSE(encoder.targetDimensions());
    encoder.setTargetDimensions(640, 360);
    EXPECT_EQ(encoder.targetDimensions(), (VTH264H265Encoder::Dimensions{640, 360}));

    // Whole turns are taken out until the angle lies in 0 to 359: -90 + 360 gives 270, while 720
    // and -360 give 0. An angle that is no quarter turn, 359, is kept as it is.
    const std::pair<std::int64_t, std::int64_t> rotations[] = {{90, 90}, {-90, 270}, {720, 0}, {-360, 0}, {359, 359}};
    for (auto [given, stored] : rotations) {
        encoder.updateRotation(given);
        EXPECT_EQ(encoder.rotationAngle(), stored) << given;
    }
}

TEST(VTH264H265Encoder, ACodecSwitchGivesAKeyFrameOfTheNewCodecAndThePreviewFollows) {
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
    VTH264H265Decoder preview;
    std::uint64_t ts = 1'000'000'000;
    for (int i = 0; i < 3; ++i) {
        auto frame = encoder.encode(movingPicture(192, 108, i), ts += 33'000'000);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->codecType(), 2);
        EXPECT_TRUE(preview.decodeToCGImage(*frame)) << i;
    }
    encoder.setFormat(VideoCodecFormat::h265, 1);
    encoder.setFormat(VideoCodecFormat::h265, 1);
    for (int i = 3; i < 6; ++i) {
        auto frame = encoder.encode(movingPicture(192, 108, i), ts += 33'000'000);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->codecType(), 3);
        EXPECT_EQ(frame->isKeyFrame(), i == 3);
        if (i == 3) {
            // The frame has to open with the first HEVC parameter set, since the preview has seen
            // only H.264 so far and needs the sets to decode.
            EXPECT_EQ(unitTypes(VideoCodec::hevc, *frame).front(), 32);
        }
        VideoFrame picture = preview.decodeToCGImage(*frame);
        ASSERT_TRUE(picture) << i;
        EXPECT_EQ(picture.width(), 192);
    }
    // A size change also starts a new session on both sides.
    auto larger = encoder.encode(movingPicture(256, 144, 7), ts += 33'000'000);
    ASSERT_TRUE(larger);
    EXPECT_TRUE(larger->isKeyFrame());
    VideoFrame picture = preview.decodeToCGImage(*larger);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture.width(), 256);
}

TEST(VTH264H265Encoder, CaptureTimeZeroTakesTheClockAtOutput) {
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
    const std::uint64_t before = EncodedFrame::mach_absolute_time_to_nanoseconds();
    auto frame = encoder.encode(movingPicture(64, 64, 0), 0);
    const std::uint64_t after = EncodedFrame::mach_absolute_time_to_nanoseconds();
    ASSERT_TRUE(frame);
    // With 0 passed, the capture stamp comes from the clock, so the order must be before, capture,
    // encode, after.
    EXPECT_GE(frame->captureTimestampNs(), before);
    EXPECT_LE(frame->captureTimestampNs(), frame->encodeTimestampNs());
    EXPECT_LE(frame->encodeTimestampNs(), after);

    auto stamped = encoder.encode(movingPicture(64, 64, 1), 123'456'789);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->captureTimestampNs(), 123'456'789u);
    EXPECT_EQ(stamped->pts(), MediaTime::nanoseconds(123'456'789));
}

TEST(VTH264H265Encoder, EverySubmissionGetsExactlyOneCallback) {
    std::mutex mutex;
    std::map<std::pair<VTH264H265Encoder::Submission, bool>, int> calls;
    std::vector<std::uint64_t> transmitted;
    {
        // The inner scope destroys the encoder before the counts are read. The mutex, map and
        // vector live outside it because the callback may still use them during destruction.
        VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
        encoder.setOnEncodedFrame([&](VTH264H265Encoder::Submission kind, const std::optional<EncodedFrame>& frame,
                                      std::uint64_t) {
            std::lock_guard lock(mutex);
            ++calls[{kind, frame.has_value()}];
            if (frame && kind == VTH264H265Encoder::Submission::transmit)
                transmitted.push_back(frame->captureTimestampNs());
        });
        EXPECT_TRUE(encoder.encode(movingPicture(96, 64, 0), 1));
        // The synchronous call reports through the callback as well, so an empty picture still
        // counts as one preview call, without a frame.
        EXPECT_FALSE(encoder.encode(VideoFrame{}, 2));
        for (std::uint64_t i = 0; i < 20; ++i) encoder.encodeAsync(movingPicture(96, 64, static_cast<int>(i)), 10 + i);
        encoder.encodeAsync(VideoFrame{}, 99);
        // Leaving the scope finishes and reports what was submitted.
    }
    using S = VTH264H265Encoder::Submission;
    EXPECT_EQ((calls[{S::preview, true}]), 1);
    EXPECT_EQ((calls[{S::preview, false}]), 1);
    // Pictures overtaken while they waited end as skipped, without a frame; the newest is
    // always encoded and the frames leave in the order of their pictures.
    EXPECT_EQ((calls[{S::transmit, true}]) + (calls[{S::transmit, false}]) + (calls[{S::skipped, false}]), 21);
    EXPECT_EQ((calls[{S::transmit, false}]), 0);  // no encoder failure among them
    EXPECT_GE((calls[{S::skipped, false}]), 1);   // the empty picture at least
    ASSERT_FALSE(transmitted.empty());
    // 29 is the stamp of the last real picture, 10 + 19. How many earlier ones were encoded
    // depends on timing, so only the last and the order are fixed.
    EXPECT_EQ(transmitted.back(), 29u);
    EXPECT_TRUE(std::is_sorted(transmitted.begin(), transmitted.end()));
}

TEST(VTH264H265Encoder, APictureWithASmallerOutputSizeIsScaledWhileItIsConverted) {
    // A capture left unscaled: 256x192 pixels meant to be sent at 128x96.
    for (VideoCodecFormat format : {VideoCodecFormat::h264, VideoCodecFormat::h265}) {
        VTH264H265Encoder encoder(format, 2, VTH264H265Encoder::Dimensions{128, 96}, 30);
        VTH264H265Decoder preview;
        VideoFrame picture = movingPicture(256, 192, 3);
        picture.setOutputSize(128, 96);
        auto frame = encoder.encode(picture, 1);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width(), 128);
        EXPECT_EQ(frame->height(), 96);
        EXPECT_EQ(encoder.currentSession()->width, 128);
        const VideoFrame back = preview.decodeToCGImage(*frame);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.width(), 128);
        // The whole picture, not its top-left quarter: the bright square of index 3 sits at
        // (21, 9) in the source, (10, 4) once halved.
        const std::uint8_t* square = back.data() + 20 * back.stride() + 20 * 4;
        // Reads the pixel at (20, 20). The 48-pixel square of the source covers about 10 to 34
        // across and 4 to 28 down once halved, so the point is inside it. In an unscaled crop the
        // square would start at column 21, and the point would show the dark gradient instead. The
        // limits leave room for coding loss around 240, 240 and 40.
        EXPECT_GT(square[0], 180);
        EXPECT_GT(square[1], 180);
        EXPECT_LT(square[2], 100);
    }
}

TEST(VTH264H265Encoder, ThePreparedSessionIsReadyBeforeTheFirstPicture) {
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, VTH264H265Encoder::Dimensions{160, 90}, 30);
    encoder.prepareSession();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The session may appear some time after prepareSession returns, so the test polls for it, for
    // 30 s at most.
    while (!encoder.currentSession() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(encoder.currentSession());
    EXPECT_EQ(encoder.currentSession()->width, 160);
    EXPECT_EQ(encoder.currentSession()->height, 90);
    EXPECT_EQ(encoder.currentSession()->encoderName, "libx264");
}

TEST(VTH264H265Encoder, ASlowEncoderSkipsPicturesInsteadOfQueueingThem) {
    // While one picture is being encoded, the later ones do not line up behind it: only the
    // newest waits, so the delay from submission to frame stays about one encode.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, holding = false;
    std::vector<std::uint64_t> framed, empty;
    // Declared after the mutex, condition and vectors, so it is destroyed before them and its
    // callback cannot touch dead objects.
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
    encoder.setOnEncodedFrame([&](VTH264H265Encoder::Submission, const std::optional<EncodedFrame>& frame, std::uint64_t) {
        std::unique_lock lock(mutex);
        if (frame) {
            framed.push_back(frame->captureTimestampNs());
            // The first frame's callback holds the output thread, as a slow encode would.
            if (framed.size() == 1) {
                holding = true;
                changed.notify_all();
                // wait gives up the mutex while it blocks, so the test thread can take it and
                // later set release.
                changed.wait(lock, [&] { return release; });
            }
        } else {
            empty.push_back(0);
        }
    });
    encoder.encodeAsync(movingPicture(64, 48, 0), 100);
    {
        std::unique_lock lock(mutex);
        // Submitting more before the first frame holds the output thread would leave it to timing
        // how many are encoded.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
    }
    for (int i = 1; i <= 5; ++i) encoder.encodeAsync(movingPicture(64, 48, i), 100 + static_cast<std::uint64_t>(i));
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the waiter's check of the
        // predicate and its sleep, where the notification would be lost.
        release = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (framed.size() + empty.size() == 6 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Declared after the encoder, this lock is released before the encoder's destructor runs,
    // which may have to wait for a callback that needs the mutex.
    std::lock_guard lock(mutex);
    // 100 was already being delivered and 105 was the newest waiting; 101 to 104 come back without
    // a frame.
    EXPECT_EQ(framed, (std::vector<std::uint64_t>{100, 105}));
    EXPECT_EQ(empty.size(), 4u);
}

TEST(VTH264H265Encoder, APictureWaitingWhenTheFormatTurnsToJpegIsNotEncoded) {
    // The first frame's callback holds the output thread while a second picture waits; the
    // format then turns to JPEG. The waiting picture must not come out as HEVC (the session
    // codec `jpeg` would map to), and every frame says under which format tag it was made.
    struct Call {
        VTH264H265Encoder::Submission kind;
        std::optional<std::uint8_t> codec;
        bool key;
        std::uint64_t tag;
    };
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, holding = false;
    std::vector<Call> calls;
    VTH264H265Encoder encoder(VideoCodecFormat::h265, 2, std::nullopt, 30);
    encoder.setOnEncodedFrame(
        [&](VTH264H265Encoder::Submission kind, const std::optional<EncodedFrame>& frame, std::uint64_t tag) {
            std::unique_lock lock(mutex);
            calls.push_back({kind, frame ? std::optional(frame->codecType()) : std::nullopt,
                             frame && frame->isKeyFrame(), tag});
            // Only the first callback stops here, which holds the output thread while the test
            // submits a second picture and changes the format.
            if (calls.size() == 1) {
                holding = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            }
        });
    encoder.encodeAsync(movingPicture(64, 48, 0), 100);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
    }
    // Has to come before setFormat, so that this picture is already waiting under tag 0 when the
    // format changes.
    encoder.encodeAsync(movingPicture(64, 48, 1), 101);
    encoder.setFormat(VideoCodecFormat::jpeg, 1);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    (void)encoder.encode(VideoFrame(), 0);  // waits for the output thread
    encoder.setFormat(VideoCodecFormat::h265, 2);
    encoder.encodeAsync(movingPicture(64, 48, 2), 102);
    (void)encoder.encode(VideoFrame(), 0);

    std::lock_guard lock(mutex);
    using Kind = VTH264H265Encoder::Submission;
    // Call 0 is picture 100, 1 the waiting 101, 2 the first empty preview, 3 picture 102 and 4 the
    // second empty preview. Calls 2 and 4 are only counted.
    ASSERT_EQ(calls.size(), 5u);  // three submissions, two empty preview encodes
    EXPECT_EQ(calls[0].kind, Kind::transmit);
    EXPECT_EQ(calls[0].codec, std::optional<std::uint8_t>(3));
    EXPECT_EQ(calls[0].tag, 0u);
    EXPECT_EQ(calls[1].kind, Kind::skipped) << "encoded as codec " << int(calls[1].codec.value_or(0));
    EXPECT_EQ(calls[1].codec, std::nullopt);
    EXPECT_EQ(calls[3].kind, Kind::transmit);
    EXPECT_EQ(calls[3].codec, std::optional<std::uint8_t>(3));
    EXPECT_TRUE(calls[3].key) << "a new run of HEVC starts on a key frame";
    EXPECT_EQ(calls[3].tag, 2u);
}

TEST(VTH264H265Encoder, KeyFramesAreHeldToTheirBudget) {
    // At 2 Mbit/s and 30 pictures a second the cap of 3 Mbit/s moves 25,000 bytes in two frame
    // times: a key frame of a detailed picture stays near that instead of taking seconds of
    // the stream's rate.
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
    std::size_t largestKey = 0;
    std::mt19937 random(3);
    for (int i = 0; i < 40; ++i) {
        // Noise: every key frame would be as large as the encoder lets it be.
        VideoFrame noise = VideoFrame::allocate(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640 * 4; ++x) noise.mutableData()[y * noise.stride() + x] = static_cast<std::uint8_t>(random());
        encoder.requestKeyFrame();
        // Stamps one nanosecond apart keep the timed key-frame interval out of play, so the later
        // key frames come from the requests.
        auto frame = encoder.encode(noise, 1 + static_cast<std::uint64_t>(i));
        ASSERT_TRUE(frame);
        if (frame->isKeyFrame()) largestKey = std::max(largestKey, view(frame->data()).size());
    }
    EXPECT_GT(largestKey, 0u);
    // The allowance is 37,500 bytes, half over the budget; a raw 640x480 picture takes 1,228,800.
    EXPECT_LT(largestKey, 25'000u * 3 / 2);
}

TEST(VTH264H265Encoder, AnUnusableRenderNodeFallsBackToSoftware) {
    testing::TempDir dir;
    // The path lies in an empty temporary folder, so the node does not exist, and that must not
    // make the encoder fail.
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30, (dir.path() / "renderD128").string());
    auto frame = encoder.encode(movingPicture(64, 64, 0), 1);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isKeyFrame());
    EXPECT_EQ(encoder.currentSession()->encoderName, "libx264");
}

TEST(VTH264H265Encoder, ASessionThatCannotBeBuiltFailsWithTheCreationError) {
    VTH264H265Encoder encoder(VideoCodecFormat::h264, -5, std::nullopt, 30);
    try {
        // The error is expected here, on the submitting thread, and not through a callback.
        encoder.encodeAsync(movingPicture(64, 64, 0), 1);
        FAIL() << "expected a failure";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "VTH264H265Encoder");
        EXPECT_EQ(error.message, "Failed to create video encoder session (code: " + std::to_string(error.code) + ")");
        EXPECT_NE(error.code, 0);
    }
}

TEST(VTH264H265Decoder, YieldsNothingForShortForeignOrOrphanFrames) {
    VTH264H265Decoder decoder;
    const auto tiny = EncodedFrame(makeBytes(std::vector<std::uint8_t>{0, 0, 0, 1}), {}, 0, 0, 64, 64, 2, 2, true);
    EXPECT_FALSE(decoder.decodeToCGImage(tiny));
    const auto jpeg = EncodedFrame(makeBytes(std::vector<std::uint8_t>(64, 0xff)), {}, 0, 0, 64, 64, 80, 1, true);
    EXPECT_FALSE(decoder.decodeToCGImage(jpeg));
    // The low five bits of 0x65 are 5, an IDR slice, but no parameter sets come before it, so the
    // key-frame flag alone must not be enough.
    const auto garbage = EncodedFrame(makeBytes(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33}),
                                      {}, 0, 0, 64, 64, 2, 2, true);
    EXPECT_FALSE(decoder.decodeToCGImage(garbage));

    // After destroySession a delta frame alone cannot be shown; the next key frame can.
    VTH264H265Encoder encoder(VideoCodecFormat::h264, 2, std::nullopt, 30);
    auto key = encoder.encode(movingPicture(64, 64, 0), 1'000'000'000);
    auto delta = encoder.encode(movingPicture(64, 64, 1), 1'033'000'000);
    ASSERT_TRUE(key && delta);
    EXPECT_TRUE(decoder.decodeToCGImage(*key));
    decoder.destroySession();
    EXPECT_FALSE(decoder.decodeToCGImage(*delta));
    // The key frame brings its own parameter sets, so the decoder can start a new session from it.
    EXPECT_TRUE(decoder.decodeToCGImage(*key));
}

}  // namespace
}  // namespace ulvano

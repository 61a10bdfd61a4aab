#include <gtest/gtest.h>

#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Features/StreamControl/LoopbackReceiver.h"
#include "Features/StreamControl/StreamControlRig.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using testing::LoopbackReceiver;
using testing::MediaFixtures;
using testing::StreamControlRig;

// Real parts from the file to the wire and back: an imported video played by the media engine,
// encoded as H.264 by the pipeline, sent by the hub over a TCP link to the network placeholder
// device, which is a receiver on the loopback interface that decodes what it gets and taps once.
TEST(StreamControlEndToEndTest, PlaceholderDeviceStreamsH264AndTouchesComeBack) {
    MediaFixtures media;
    const auto clip = media.clip(30);
    LoopbackReceiver receiver;

    StreamControlRig f;
    f.prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    f.prefs->setTargetResolution(ResolutionOption(std::nullopt, "320 × 240", 320, 240, false, std::nullopt));
    f.hubs.factory->make = [&receiver](const ConnectedDeviceItem& device) -> std::shared_ptr<FrameTransporter> {
        return TCPSocketTransporter::create(device.id(), "127.0.0.1", receiver.port());
    };
    f.createAndScan();
    f.hubs.list({});
    ASSERT_EQ(f.hubs.ids(), std::vector<std::string>{DeviceHubManager::placeholderID});

    f.model->importMediaURL(clip.string());
    const auto source = f.model->selectedSource().get();
    ASSERT_TRUE(source && source->isVideo());
    ASSERT_TRUE(f.until([&] { return f.model->pipeline()->isCapturing(); }));

    receiver.start(0.25f, 0.75f);
    f.model->toggleTransmission(*f.hubs.entry(DeviceHubManager::placeholderID));
    ASSERT_TRUE(f.until([&] { return f.touches.size() >= 2; })) << receiver.h264Packets() << " H.264 packets, "
                                                                 << receiver.decodedPictures() << " decoded";
    EXPECT_GE(receiver.decodedPictures(), 3);
    EXPECT_TRUE(f.model->isSending().get());
    EXPECT_EQ(f.hubs.stateOf(DeviceHubManager::placeholderID), DeviceConnectionState::streaming);
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    for (const auto& [touch, target] : f.touches) {
        EXPECT_EQ(touch.deviceID, DeviceHubManager::placeholderID);
        EXPECT_NEAR(touch.normX, 0.25, 1e-6);
        EXPECT_NEAR(touch.normY, 0.75, 1e-6);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->id(), source->id());
    }
    EXPECT_EQ(f.touches[0].first.type, TouchEventType::down);
    EXPECT_EQ(f.touches[1].first.type, TouchEventType::up);

    // The device application goes away: transmission stops by itself and says so.
    receiver.hangUp();
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));
    EXPECT_EQ(f.model->errorMessage().get(), StreamControlViewModel::devicesDisconnectedMessage);
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    ASSERT_TRUE(f.until([&] { return f.hubs.stateOf(DeviceHubManager::placeholderID) != DeviceConnectionState::streaming; }));
}

}  // namespace
}  // namespace ulvano

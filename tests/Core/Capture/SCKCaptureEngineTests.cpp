/*
 * Checks the decisions of the screen capture engine without an X server: the output size, the
 * filter and configuration for a source, the list of sources, and the error when no screen can be
 * opened. Displays and windows are made up by hand and passed straight to the engine's functions.
 * Where an engine object is needed, it gets a screen factory that throws, so no test here can come
 * to depend on a real desktop.
 */
#include <gtest/gtest.h>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Platform/Dispatch/Task.h"

using namespace ulvano;

namespace {

using Content = SCKCaptureEngine::ShareableContent;

// Given to the engine as its way to open a screen. The error has another domain on purpose: the
// start test expects it to come out as the engine's own error with code 1.
std::shared_ptr<ScreenSource> noScreen() { throw Error("X11Connection", 1, "no display"); }

TEST(SCKCaptureEngineSize, KeepsTheAspectFitsTheWantedSizeAndIsEven) {
    struct Row {
        std::int64_t sw, sh, ww, wh;
        int w, h;
    };
    // The smaller of the two scales wins: for 2560x1600 in 1920x1080 they are 0.75 and 0.675, and
    // 2560 * 0.675 = 1728. Odd results go down to the even number below, but 1x1 becomes 2x2, so a
    // side does not shrink to 0.
    for (const Row& row : {
             Row{2560, 1600, 1920, 1080, 1728, 1080},
             Row{1512, 982, 1920, 1080, 1662, 1080},   // 1662.9 rounds to 1663, then even
             Row{1511, 981, 1511, 981, 1510, 980},     // no target: the source size, made even
             Row{3024, 1964, 3840, 2160, 3326, 2160},  // scaled up
             Row{0, 0, 1280, 720, 1280, 720},          // no source size: the wanted size
             Row{1, 1, 1, 1, 2, 2},
             Row{1920, 1080, 1920, 1080, 1920, 1080},
         }) {
        // The parentheses around the pair keep the macro from splitting its arguments at the
        // commas inside the type and the braces.
        EXPECT_EQ(SCKCaptureEngine::outputSize(row.sw, row.sh, row.ww, row.wh), (std::pair<int, int>{row.w, row.h}))
            << row.sw << "x" << row.sh << " to " << row.ww << "x" << row.wh;
    }
}

// The main display, 71, is listed second, so a test can tell a fallback to the first display from
// one to the main display.
Content content() {
    Content c;
    c.displays = {{70, "HDMI-1", {0, 0, 1920, 1080}, false}, {71, "eDP-1", {1920, 0, 3024, 1964}, true}};
    c.mainDisplayID = 71;
    WindowInfo w;
    w.windowID = 900;
    w.title = "Downloads";
    w.appName = "Files";
    w.viewable = true;
    w.bounds = {10, 10, 1512, 982};
    c.windows = {w};
    return c;
}

TEST(SCKCaptureEngineConfiguration, FollowsTheSourceTheTargetsAndTheRate) {
    SCKCaptureEngine engine(120, noScreen);
    syncWait(engine.updateConfiguration(1920, 1080, 120));
    auto [spec, config] = engine.makeFilterAndConfig(StreamSourceDescriptor::window(900, "", ""), content());
    EXPECT_EQ(spec.window, 900u);
    // The window is 1512x982, so the height limits the scale: 1512 * 1080 / 982 is 1662.9, rounded
    // to 1663 and made even.
    EXPECT_EQ(config.width, 1662);
    EXPECT_EQ(config.height, 1080);
    // The queue depth follows the rate: 8 here at 120 frames a second, 5 further down at 60.
    EXPECT_EQ(config.queueDepth, 8);
    // The shortest time between frames is a fraction, value over timescale, here 1/120 s.
    EXPECT_EQ(config.minimumFrameIntervalValue, 1);
    EXPECT_EQ(config.minimumFrameIntervalTimescale, 120);
    EXPECT_TRUE(config.showsCursor);
    EXPECT_TRUE(config.scalesToFit);

    // A display that has gone: the first listed display.
    syncWait(engine.updateConfiguration(0, -1, 60));
    // Zero and a negative number both clear the target, so the display below keeps its own size of
    // 1920 across.
    EXPECT_FALSE(engine.targetWidth().has_value());
    EXPECT_FALSE(engine.targetHeight().has_value());
    std::tie(spec, config) = engine.makeFilterAndConfig(StreamSourceDescriptor::display(5, "", false), content());
    EXPECT_FALSE(spec.window.has_value());
    // This is display 70, the first in the list, although 71 is marked as the main one.
    EXPECT_EQ(spec.area, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(config.width, 1920);
    EXPECT_EQ(config.queueDepth, 5);
    EXPECT_EQ(config.minimumFrameIntervalTimescale, 60);
    // A media source handed to this engine: the first display.
    std::tie(spec, config) = engine.makeFilterAndConfig(StreamSourceDescriptor::staticImage("/tmp/a.png", "a"), content());
    EXPECT_EQ(spec.area, (ScreenRect{0, 0, 1920, 1080}));
}

TEST(SCKCaptureEngineConfiguration, MissingSourcesFailWithTheirCodes) {
    SCKCaptureEngine engine(30, noScreen);
    Content empty;
    // Gives the code of the error thrown, or 0 if the source was accepted, so a missing error
    // shows up as a wrong code.
    const auto code = [&](const StreamSourceDescriptor& source, const Content& c) {
        try {
            engine.makeFilterAndConfig(source, c);
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "SCKCaptureEngine");
            return error.code;
        }
        return 0;
    };
    // A display fails only when there is none at all, since an unknown number falls back to the
    // first. A window has no such fallback: 901 fails although displays exist.
    EXPECT_EQ(code(StreamSourceDescriptor::display(1, "", true), empty), 3);
    EXPECT_EQ(code(StreamSourceDescriptor::window(901, "", ""), content()), 4);
    EXPECT_EQ(code(StreamSourceDescriptor::videoFile("/tmp/a.mp4", "", true), empty), 5);
}

TEST(SCKCaptureEngineSources, ListsDisplaysThenEligibleWindows) {
    Content c = content();
    const auto window = [](std::uint32_t id, std::optional<std::string> title, std::optional<std::string> app,
                           std::optional<std::uint32_t> pid, bool normal, int w, int h) {
        WindowInfo info;
        info.windowID = id;
        info.title = std::move(title);
        info.appName = std::move(app);
        info.pid = pid;
        info.viewable = true;
        info.normalType = normal;
        info.bounds = {0, 0, w, h};
        return info;
    };
    c.windows.push_back(window(901, " \n ", "Files", 1, true, 500, 500));     // blank title
    c.windows.push_back(window(902, std::nullopt, "Files", 1, true, 500, 500));
    c.windows.push_back(window(903, "T", "", 1, true, 500, 500));            // no application name
    c.windows.push_back(window(904, "T", std::nullopt, 1, true, 500, 500));
    c.windows.push_back(window(905, "Mine", "Ulvano", 4242, true, 500, 500)); // our own
    c.windows.push_back(window(906, "Panel", "Bar", 1, false, 500, 500));    // not a normal window
    c.windows.push_back(window(907, "Thin", "Files", 1, true, 99, 500));
    c.windows.push_back(window(908, "Flat", "Files", 1, true, 500, 99));
    // Exactly on the limit: 100 by 100 is listed, while 99 on either side is not. An unknown
    // process does not rule a window out, and the blanks around the title are kept.
    c.windows.push_back(window(909, " Square ", "Files", std::nullopt, true, 100, 100));
    WindowInfo hidden = window(910, "Hidden", "Files", 1, true, 500, 500);
    hidden.viewable = false;
    c.windows.push_back(hidden);

    // 4242 stands for our own process, which is what leaves window 905 out.
    const auto sources = SCKCaptureEngine::sourcesIn(c, 4242);
    // Displays keep their order in the content, without moving the main one to the front. The
    // external one is named with its size, the built-in one without.
    const std::vector<StreamSourceDescriptor> expected = {
        StreamSourceDescriptor::display(70, "External Display (1920\u00D71080)", false),
        StreamSourceDescriptor::display(71, "Built-in Display", true),
        StreamSourceDescriptor::window(900, "Downloads", "Files"),
        StreamSourceDescriptor::window(909, " Square ", "Files"),
    };
    EXPECT_EQ(sources, expected);
}

TEST(SCKCaptureEngineStart, WithoutADisplayServerFailsWithCode1AndStaysStopped) {
    SCKCaptureEngine engine(60, noScreen);
    try {
        syncWait(engine.startCapture());
        FAIL() << "started";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "SCKCaptureEngine");
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.message,
                  "Screen capture needs an X11 session. Please log in to an X11 session (Xorg) to let Ulvano capture "
                  "the screen.");
    }
    EXPECT_FALSE(engine.isRunning());
    // The failed start has not filled in a default source either.
    EXPECT_FALSE(engine.currentSource().has_value());
    // Stopping an engine that never started must finish without an error.
    syncWait(engine.stopCapture());
    // While stopped a new source is only recorded.
    syncWait(engine.setSource(StreamSourceDescriptor::window(3, "a", "b")));
    EXPECT_EQ(engine.currentSource(), StreamSourceDescriptor::window(3, "a", "b"));
}

}  // namespace

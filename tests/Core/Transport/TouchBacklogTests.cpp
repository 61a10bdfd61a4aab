#include "Core/Transport/TouchBacklog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulvano {
namespace {

TouchInputEvent touch(TouchEventType type, double x = 0) {
    TouchInputEvent event;
    event.deviceID = "adb_1";
    event.type = type;
    event.normX = x;
    return event;
}

// What waits, one letter per touch: d down, m move, u up, s scroll, r right click.
std::string drain(TouchBacklog& backlog) {
    std::string kinds;
    while (auto event = backlog.next()) kinds += "?dmusr"[static_cast<int>(event->type)];
    return kinds;
}

void add(TouchBacklog& backlog, const std::string& kinds) {
    for (char kind : kinds) {
        const auto type = kind == 'd'   ? TouchEventType::down
                          : kind == 'm' ? TouchEventType::moved
                          : kind == 'u' ? TouchEventType::up
                          : kind == 's' ? TouchEventType::scroll
                                        : TouchEventType::rightClick;
        backlog.add(touch(type));
    }
}

TEST(TouchBacklog, WaitingTouchesMergeOnlyMovesAndKeepEveryPressWithItsRelease) {
    struct Row {
        std::size_t capacity;
        std::string added;
        std::string waiting;
        std::uint64_t dropped;
    };
    const std::vector<Row> rows = {
        {8, "dmmmmu", "dmu", 0},                  // moves behind moves: the newest only
        {8, "dmmsmmu", "dmsmu", 0},               // a scroll between them is kept, in its place
        {8, "ssssrr", "ssssrr", 0},               // scrolls and right clicks are never merged
        {3, "dmu" "dmu", "dmu", 3},               // full: the next press goes with its move and release
        {3, "sdm" "mu", "sdmu", 0},               // full, but the release of a kept press always fits
        {3, "sdmu" "s" "dmu" "s", "sdmu", 5},      // one over the capacity at most, then nothing more
        {2, "ss" "dmmmu" "s", "ss", 6},            // a dropped press takes everything up to its release
    };
    for (const auto& row : rows) {
        TouchBacklog backlog(row.capacity);
        add(backlog, row.added);
        EXPECT_LE(backlog.waiting(), row.capacity + 1) << row.added;
        EXPECT_EQ(drain(backlog), row.waiting) << row.added;
        EXPECT_EQ(backlog.dropped(), row.dropped) << row.added;
    }
}

TEST(TouchBacklog, OneDeliveryAtATimeAndTheFirstDropIsToldOnce) {
    TouchBacklog backlog(1);
    EXPECT_TRUE(backlog.add(touch(TouchEventType::scroll)).needsDelivery);
    const auto second = backlog.add(touch(TouchEventType::scroll));
    EXPECT_FALSE(second.needsDelivery);
    EXPECT_TRUE(second.firstDrop);
    EXPECT_FALSE(backlog.add(touch(TouchEventType::scroll)).firstDrop);
    EXPECT_EQ(drain(backlog), "s");
    // The delivery found the backlog empty and is over: the next touch asks for another.
    EXPECT_TRUE(backlog.add(touch(TouchEventType::scroll)).needsDelivery);
}

TEST(TouchBacklog, ClearingDropsWhatWaitsAndForgetsThePress) {
    TouchBacklog backlog(2);
    add(backlog, "dm");
    backlog.clear();
    EXPECT_EQ(backlog.waiting(), 0u);
    // No press is held any more: a release does not get a place over the capacity.
    add(backlog, "ssu");
    EXPECT_EQ(drain(backlog), "ss");
}

TEST(TouchBacklog, AMergedMoveKeepsTheNewestPosition) {
    TouchBacklog backlog;
    backlog.add(touch(TouchEventType::down, 0.1));
    backlog.add(touch(TouchEventType::moved, 0.2));
    backlog.add(touch(TouchEventType::moved, 0.3));
    ASSERT_TRUE(backlog.next());
    const auto move = backlog.next();
    ASSERT_TRUE(move);
    EXPECT_DOUBLE_EQ(move->normX, 0.3);
}

}  // namespace
}  // namespace ulvano

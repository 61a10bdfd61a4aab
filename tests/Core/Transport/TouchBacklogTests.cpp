#include "Core/Transport/TouchBacklog.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Core/Transport/Protocols/TouchInjectionManager.h"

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

TEST(TouchBacklog, WaitingMovesAndScrollsMergeAndEveryHeldPressKeepsItsRelease) {
    struct Row {
        std::size_t capacity;
        std::string added;
        std::string waiting;
        std::uint64_t dropped;
    };
    const std::vector<Row> rows = {
        {8, "dmmmmu", "dmu", 0},                  // moves behind moves: the newest only
        {8, "dmmsmmu", "dmsmu", 0},               // a scroll between them is kept, in its place
        {8, "ssssrr", "srr", 0},                  // scrolls behind scrolls: one; right clicks never merge
        {8, "smsms", "smsms", 0},                 // only scrolls that wait side by side merge
        {3, "dmu" "dmu", "dmu", 3},               // full: the next press goes with its move and release
        {3, "sdm" "mu", "sdmu", 0},               // full, but the release of a kept press always fits
        {3, "sdmu" "s" "dmu" "s", "sdmu", 5},      // one over the capacity at most, then nothing more
        {2, "rr" "dmmmu" "r", "rr", 6},            // a dropped press takes everything up to its release
        // Full while a press is held: a second press goes alone, and the release that follows
        // lets go of the held one.
        {3, "dsr" "du", "dsru", 1},
        {3, "dsr" "dmmu" "dmu", "dsru", 6},
        {3, "dss" "du", "dsdu", 0},               // the scrolls merged: the second press fits
    };
    for (const auto& row : rows) {
        TouchBacklog backlog(row.capacity);
        add(backlog, row.added);
        EXPECT_LE(backlog.waiting(), row.capacity + 1) << row.added;
        EXPECT_EQ(drain(backlog), row.waiting) << row.added;
        EXPECT_EQ(backlog.dropped(), row.dropped) << row.added;
    }
}

TEST(TouchBacklog, AWaitingScrollTakesInTheAmountsOfTheScrollsBehindIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto cap = static_cast<double>(TouchInjectionManager::kMaxScrollUnits);
    struct Row {
        std::vector<std::pair<double, double>> scrolls;  // delta x, delta y
        std::vector<std::pair<double, double>> waiting;
    };
    const std::vector<Row> rows = {
        {{{0, 10}, {0, 20}, {0, -5}}, {{0, 25}}},
        {{{3.9, 0}, {3.9, 0}}, {{6, 0}}},                      // each truncated as the injection does
        {{{0, 3000}, {0, 3000}}, {{0, cap}}},                  // capped at what one scroll may mean
        {{{-1e9, 0}, {-40, 0}}, {{-cap, 0}}},
        {{{0, 40}, {0, inf}, {0, 40}}, {{0, 40}, {0, inf}, {0, 40}}},  // one the injection refuses stays apart
        {{{0, 4e9}, {0, 40}}, {{0, 4e9}, {0, 40}}},
    };
    for (const auto& row : rows) {
        TouchBacklog backlog;
        for (const auto& [dx, dy] : row.scrolls) {
            auto event = touch(TouchEventType::scroll, 0.5);
            event.deltaX = dx;
            event.deltaY = dy;
            backlog.add(event);
        }
        std::vector<std::pair<double, double>> waiting;
        while (auto event = backlog.next()) waiting.emplace_back(event->deltaX, event->deltaY);
        EXPECT_EQ(waiting, row.waiting) << row.scrolls.size() << " scrolls, the first " << row.scrolls[0].second;
    }
    // The merged scroll lands where the newest one points.
    TouchBacklog backlog;
    backlog.add(touch(TouchEventType::scroll, 0.1));
    backlog.add(touch(TouchEventType::scroll, 0.7));
    const auto merged = backlog.next();
    ASSERT_TRUE(merged);
    EXPECT_DOUBLE_EQ(merged->normX, 0.7);
    EXPECT_FALSE(backlog.next());
}

TEST(TouchBacklog, OneDeliveryAtATimeAndTheFirstDropIsToldOnce) {
    TouchBacklog backlog(1);
    EXPECT_TRUE(backlog.add(touch(TouchEventType::rightClick)).needsDelivery);
    const auto second = backlog.add(touch(TouchEventType::rightClick));
    EXPECT_FALSE(second.needsDelivery);
    EXPECT_TRUE(second.firstDrop);
    EXPECT_FALSE(backlog.add(touch(TouchEventType::rightClick)).firstDrop);
    EXPECT_EQ(drain(backlog), "r");
    // The delivery found the backlog empty and is over: the next touch asks for another.
    EXPECT_TRUE(backlog.add(touch(TouchEventType::rightClick)).needsDelivery);
}

TEST(TouchBacklog, ClearingDropsWhatWaitsAndForgetsThePress) {
    TouchBacklog backlog(2);
    add(backlog, "dm");
    backlog.clear();
    EXPECT_EQ(backlog.waiting(), 0u);
    // No press is held any more: a release does not get a place over the capacity.
    add(backlog, "rru");
    EXPECT_EQ(drain(backlog), "rr");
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

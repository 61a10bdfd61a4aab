/*
 * Checks when subscribers are called and how long subscriptions last, for a published value and
 * for the plain subject. Callbacks record what they receive, and the tests compare the full
 * record, so a missing, extra or misordered call fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subject.h"

using namespace ulvano;

TEST(Published, StoresBeforeNotifyingAndNotifiesEqualAssignmentsToo) {
    Published<int> value(1);
    std::vector<std::pair<int, int>> seen;  // (argument, value read inside the callback)
    // Reading the value back inside the callback shows that the new value is stored before
    // subscribers hear of it.
    auto subscription = value.subscribe([&](const int& v) { seen.emplace_back(v, value.get()); });
    value = 2;
    value = 2;
    value.set(3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 2}, {2, 2}, {3, 3}}));
}

TEST(Published, SubscribeCanReceiveTheCurrentValueFirst) {
    Published<std::string> value("now");
    std::vector<std::string> withCurrent, without;
    auto a = value.subscribe([&](const std::string& v) { withCurrent.push_back(v); }, true);
    auto b = value.subscribe([&](const std::string& v) { without.push_back(v); });
    value = "next";
    EXPECT_EQ(withCurrent, (std::vector<std::string>{"now", "next"}));
    EXPECT_EQ(without, (std::vector<std::string>{"next"}));
}

TEST(Subject, CancellingInsideACallbackStopsDeliveryAtOnce) {
    Subject<int> subject;
    std::vector<std::string> calls;
    // Declared before either subscribe call so that the first callback can reach both by
    // reference.
    Subscription first, second;
    first = subject.subscribe([&](const int& v) {
        calls.push_back("first " + std::to_string(v));
        first.cancel();   // itself
        second.cancel();  // a later subscriber, before its turn in this very send
    });
    second = subject.subscribe([&](const int& v) { calls.push_back("second " + std::to_string(v)); });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1"}));
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Subject, SubscriptionOutlivingTheSubjectIsHarmless) {
    Subscription subscription;
    {
        // The inner scope destroys the subject first, so the cancel below runs with nothing left
        // to unsubscribe from.
        Subject<int> subject;
        subscription = subject.subscribe([](const int&) {});
    }
    subscription.cancel();
    EXPECT_FALSE(subscription.isActive());
}

TEST(Subject, ConcurrentSendsAndSubscriptionChangesAreSafe) {
    Subject<int> subject;
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto s = subject.subscribe([&](const int&) { ++received; });
        }
    });
    auto stable = subject.subscribe([&](const int&) { ++received; });
    for (int i = 0; i < 2000; ++i) subject.send(i);
    stop = true;
    // Joined before the subject and the counters the thread uses go out of scope.
    churn.join();
    // The stable subscriber accounts for 2000 calls; the churning ones add a number that depends
    // on timing.
    EXPECT_GE(received.load(), 2000);
}

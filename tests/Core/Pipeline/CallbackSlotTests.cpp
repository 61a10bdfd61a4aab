#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"

using namespace ulvano;
using namespace ulvano::testing;

namespace {

// The owner may replace a handler while a producer's thread is inside it: what the handler holds
// must outlive that call, and the next call sees the replacement.
TEST(CallbackSlot, AHandlerReplacedDuringItsCallLivesUntilTheCallEnds) {
    CallbackSlot<int(int)> slot;
    EXPECT_EQ(slot(1), 0) << "unset: a value-initialized answer";

    Gate release;
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    slot = [held = std::move(held), &release](int add) {
        release.wait();
        return *held + add;
    };
    int answer = 0;
    std::thread caller([&] { answer = slot(1); });
    ASSERT_TRUE(release.waitForWaiter());

    slot = [](int add) { return add; };
    EXPECT_FALSE(watch.expired());
    release.open();
    caller.join();
    EXPECT_EQ(answer, 8);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(slot(2), 2);

    slot = nullptr;
    EXPECT_FALSE(slot);
    EXPECT_EQ(slot(3), 0);
}

}  // namespace

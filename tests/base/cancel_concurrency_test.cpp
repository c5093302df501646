/*
 * Exercises a tree of cancel tokens: cancellation passes from a token down to its descendants,
 * never up, and ends their waits, while deadlines and callbacks hang on the same tokens. The first
 * and last tests block other threads on a token and join them after the cancel, so a lost wake-up
 * shows as a test that does not finish in reasonable time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cancel.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, CancellingAParentFiresEveryChildAndWakesSleepers) {
    CancelToken parent = CancelToken::make();
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    std::atomic<bool> woke{false};
    // The sleeper may reach sleepFor before or after the parent is cancelled. Both orders must
    // give the Cancelled error, so the threads need no further coordination.
    std::thread sleeper([&] {
        auto r = grandchild.sleepFor(1h);
        EXPECT_FALSE(r);
        EXPECT_TRUE(r.error().hasKind(ErrorKind::Cancelled));
        woke = true;
    });
    parent.cancel();
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(child.cancelled());
}

TEST(CancelToken, CancellingAChildLeavesTheParentRunning) {
    CancelToken parent = CancelToken::make();
    CancelToken child = parent.child();
    child.cancel();
    EXPECT_TRUE(child.cancelled());
    EXPECT_FALSE(parent.cancelled());
    EXPECT_TRUE(parent.child().check());
}

TEST(CancelToken, DeadlineEndsAWaitWithItsOwnError) {
    // The 20 ms deadline falls due long before the 1 h sleep ends. The error kind tells the two
    // endings apart, though cancelled() is true after either.
    CancelToken t = CancelToken::make().withTimeout(20ms);
    auto r = t.sleepFor(1h);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().hasKind(ErrorKind::Deadline));
    EXPECT_TRUE(t.cancelled());
}

TEST(CancelToken, ShortSleepWithoutCancellationSucceeds) {
    EXPECT_TRUE(CancelToken::make().sleepFor(1ms));
    EXPECT_TRUE(CancelToken::none().sleepFor(0ms));
}

TEST(CancelToken, ChildOfACancelledTokenIsBornCancelled) {
    CancelToken t = CancelToken::make();
    t.cancel();
    EXPECT_TRUE(t.child().cancelled());
}

TEST(CancelToken, CallbacksRunOnceAndCanBeRemoved) {
    CancelToken t = CancelToken::make();
    int calls = 0;
    int removed = 0;
    t.onCancel([&] { ++calls; });
    auto id = t.onCancel([&] { ++removed; });
    t.removeCallback(id);
    t.cancel();
    t.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removed, 0);
    t.onCancel([&] { ++calls; });  // already fired: runs at once
    EXPECT_EQ(calls, 2);
}

TEST(CancelToken, ManyShortLivedChildrenDoNotPileUpOnTheParent) {
    CancelToken stop = CancelToken::make();
    // Each request is dropped at the end of its pass with nearly an hour left on its deadline.
    // After 10000 of them the parent must still reach a live child, exactly once.
    for (int i = 0; i < 10000; ++i) {
        CancelToken request = stop.withTimeout(1h);
        (void)request;
    }
    std::atomic<int> fired{0};
    CancelToken kept = stop.child();
    kept.onCancel([&] { ++fired; });
    stop.cancel();
    EXPECT_EQ(fired, 1);
}

TEST(CancelToken, ConcurrentCancelAndWaitersAreSafe) {
    CancelToken root = CancelToken::make();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads make and drop 200 children each and then block on the root, so the cancel
        // can land during any of these steps. Every thread must come back for the joins below to
        // finish.
        threads.emplace_back([&root] {
            for (int k = 0; k < 200; ++k) {
                CancelToken c = root.child();
                (void)c.sleepFor(std::chrono::microseconds(10));
            }
            root.wait();
        });
    }
    std::this_thread::sleep_for(5ms);
    root.cancel();
    for (auto& t : threads) {
        t.join();
    }
    SUCCEED();
}

}  // namespace
}  // namespace zarvek

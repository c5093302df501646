#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/cancel.h"
#include "base/tasks.h"

namespace zarvek {
namespace {

TEST(TaskGroup, JoinAllWaitsForTasksAndForTheTasksTheyStart) {
    TaskGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        group.spawn([&] {
            group.spawn([&] { ++done; });
            ++done;
        });
    }
    group.joinAll();
    EXPECT_EQ(done.load(), 16);
}

TEST(TaskGroup, ATaskMayWaitForTheGroupItRunsIn) {
    // The task that closes a program joins the others from inside the group; it must not wait for itself.
    TaskGroup group;
    CancelToken stop = CancelToken::make();
    std::atomic<bool> otherEnded{false};
    group.spawn([&] {
        (void)stop.sleepFor(std::chrono::seconds(30));  // ends early on the stop signal
        otherEnded = true;
    });
    std::atomic<bool> joined{false};
    group.spawn([&] {
        stop.cancel();
        group.joinAll();
        joined = otherEnded.load();
    });
    group.joinAll();
    EXPECT_TRUE(joined);
}

TEST(TaskGroup, TwoCallersWaitingAtOnceBothSeeTheTaskEnded) {
    // One caller joins the task; the other finds it taken and must still wait for it to end.
    TaskGroup group;
    CancelToken release = CancelToken::make();
    std::atomic<int> ended{0};
    group.spawn([&] {
        (void)release.sleepFor(std::chrono::seconds(30));  // ends early once released
        ++ended;
    });
    std::atomic<int> seen[2] = {-1, -1};
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            group.joinAll();
            seen[i] = ended.load();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both callers are waiting by now
    release.cancel();
    for (auto& c : callers) {
        c.join();
    }
    EXPECT_EQ(seen[0].load(), 1);
    EXPECT_EQ(seen[1].load(), 1);
}

}  // namespace
}  // namespace zarvek

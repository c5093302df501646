// The launcher lock as a start after a self-update and a second start see it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/instance.h"
#include "platform/hand_over.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A name of this test's own: on Windows a lock's name is the session's, not the folder's, so the launcher's
// own name would meet the launchers other tests start at the same time.
std::string lockName() {
    static std::atomic<int> next{0};
    return fmt::format("{}-test-{}-{}", kLauncherMutexName,
                       std::chrono::steady_clock::now().time_since_epoch().count(), next++);
}

struct Previous {
    TempDir dir;
    const std::string name = lockName();
    std::optional<NamedLock> lock = *NamedLock::tryAcquire(dir.path(), name);
    int checks = 0;
    int endsAtCheck = -1;  // the previous launcher ends just before this check; -1: never

    bool runs() {
        if (++checks == endsAtCheck) {
            lock.reset();
        }
        return namedLockHeld(dir.path(), name);
    }
};

TEST(WaitPreviousInstance, StopsAsSoonAsThePreviousLauncherHasEnded) {
    struct Case {
        const char* what;
        bool running;
        int endsAtCheck;
        bool wantEnded;
        int wantChecks;
    };
    const Case cases[] = {
        {"no previous launcher", false, -1, true, 1},
        {"one that ends after a while", true, 4, true, 4},
        {"one that never ends", true, -1, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Previous previous;
        ASSERT_TRUE(previous.lock.has_value());
        if (!c.running) {
            previous.lock.reset();
        }
        previous.endsAtCheck = c.endsAtCheck;
        const auto start = std::chrono::steady_clock::now();
        // Pauses of a whole millisecond: the Windows build's sleeps are counted in milliseconds.
        bool ended = waitPreviousInstance([&] { return previous.runs(); }, {100, 1ms});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ended, c.wantEnded);
        EXPECT_EQ(previous.checks, c.wantChecks);
        // A pause after every check that still found it running, none after the last.
        EXPECT_GE(took, (c.wantEnded ? c.wantChecks - 1 : c.wantChecks) * 1ms);
    }
}

TEST(ClaimInstance, TheFirstStartTakesTheLockAndASecondHandsOverToIt) {
    TempDir dir;
    const std::string name = lockName();
    auto first = claimInstance(dir.path(), name);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->lock.has_value());
    std::atomic<int> shown = 0;
    auto listener = HandOverListener::start(dir.path(), name, [&] { ++shown; });
    ASSERT_TRUE(listener);

    auto second = claimInstance(dir.path(), name);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->lock.has_value());
    EXPECT_TRUE(second->handedOver) << second->handedOver.error().text();
    EXPECT_EQ(shown, 1);
}

TEST(ClaimInstance, AHolderThatNeverAnswersIsGivenUpOnAfterThePatience) {
    TempDir dir;
    const std::string name = lockName();
    auto holder = NamedLock::tryAcquire(dir.path(), name);
    ASSERT_TRUE(holder && holder->has_value());
    auto second = claimInstance(dir.path(), name, 50ms);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->lock.has_value());
    EXPECT_FALSE(second->handedOver);
}

TEST(ClaimInstance, AStartingHolderThatEndsLeavesTheLockToTheNextStart) {
    TempDir dir;
    const std::string name = lockName();
    auto holder = NamedLock::tryAcquire(dir.path(), name);
    ASSERT_TRUE(holder && holder->has_value());
    std::thread ends([&] {
        std::this_thread::sleep_for(30ms);
        holder->reset();
    });
    auto next = claimInstance(dir.path(), name, 5s);
    ends.join();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->lock.has_value());
}

}  // namespace
}  // namespace zarvek

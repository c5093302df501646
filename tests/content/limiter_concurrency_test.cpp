#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "content/limiter.h"
#include "support/time_limit.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(LimiterConcurrency, FourWorkersTogetherStayAtTheRate) {
    constexpr double kRate = 400 * 1024;  // bytes per second
    constexpr std::int64_t kBlock = 4096;
    constexpr auto kRun = 300ms;
    Limiter limiter;
    limiter.SetRate(kRate);
    CancelToken never = CancelToken::none();
    std::atomic<std::int64_t> total{0};
    const Steady::time_point start = Steady::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (Steady::now() - start < kRun) {
                total += kBlock;  // a block was read; now pay for it
                ASSERT_TRUE(limiter.Wait(never, kBlock));
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    double allowed = kRate * elapsed;
    // Every worker has paid for its blocks when it ends, so the total cannot run ahead of the rate. It
    // falls behind when sleepers wake late (by a third on a loaded two-core machine): the lower bound only
    // catches workers kept waiting far too long; the exact charge per block is the bucket cases' to check.
    EXPECT_LE(static_cast<double>(total), allowed + kBlock);
    EXPECT_GE(static_cast<double>(total), 0.55 * allowed - 4 * kBlock);
}

// A frozen clock that tells the test each time it is read: the limiter reads it while booking a block
// under its lock, just before it sleeps, so the test can act on a worker that is about to wait or waiting.
class WatchedClock final : public Clock {
  public:
    SteadyTime steadyNow() const override {
        SteadyTime now = time_.steadyNow();
        reads_.fetch_add(1);
        reads_.notify_all();
        return now;
    }
    WallTime wallNow() const override { return time_.wallNow(); }
    int reads() const { return reads_.load(); }
    // Returns once the clock has been read more than `seen` times.
    void waitForReadAfter(int seen) const {
        for (int now = reads_.load(); now <= seen; now = reads_.load()) {
            reads_.wait(now);
        }
    }

  private:
    ManualClock time_;
    mutable std::atomic<int> reads_{0};
};

TEST(LimiterConcurrency, CancelEndsASleepingWaitPromptly) {
    testing::TimeLimit limit(std::chrono::seconds(30));  // far below the 100 s the worker owes
    WatchedClock clock;
    Limiter limiter(clock);
    limiter.SetRate(1000);
    CancelToken cancel = CancelToken::make();
    Status result;
    const int before = clock.reads();
    std::thread worker([&] { result = limiter.Wait(cancel, 100000); });  // 100 s owed
    clock.waitForReadAfter(before);
    cancel.cancel();
    worker.join();
    // Only a wait that was sleeping on the token returns its error; a limiter that never waited returns ok.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().hasKind(ErrorKind::Cancelled));
}

TEST(LimiterConcurrency, SetRateWhileWorkersWaitDoesNotBlockOnThem) {
    testing::TimeLimit limit(std::chrono::seconds(30));  // a SetRate that waited for the sleeper ends here
    WatchedClock clock;
    Limiter limiter(clock);
    limiter.SetRate(1000);
    CancelToken cancel = CancelToken::make();
    const int before = clock.reads();
    std::thread sleeper([&] {
        // Cancelled at the end; the test looks only at what SetRate does meanwhile.
        (void)limiter.Wait(cancel, 100000);
    });
    // The sleeper has booked its 100 s under the lock by now; the lock is free once it sleeps.
    clock.waitForReadAfter(before);
    limiter.SetRate(0);  // the sleeper holds no lock, so this returns at once
    EXPECT_TRUE(limiter.Wait(cancel, 1 << 20));
    cancel.cancel();
    sleeper.join();
}

}  // namespace
}  // namespace zarvek

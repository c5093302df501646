#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "content/limiter.h"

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

TEST(LimiterConcurrency, CancelEndsASleepingWaitPromptly) {
    Limiter limiter;
    limiter.SetRate(1000);
    CancelToken cancel = CancelToken::make();
    std::atomic<bool> returned{false};
    Status result;
    const Steady::time_point start = Steady::now();
    std::thread worker([&] {
        result = limiter.Wait(cancel, 100000);  // 100 s owed
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    cancel.cancel();
    worker.join();
    EXPECT_LT(Steady::now() - start, 5s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().hasKind(ErrorKind::Cancelled));
}

TEST(LimiterConcurrency, SetRateWhileWorkersWaitDoesNotBlockOnThem) {
    Limiter limiter;
    limiter.SetRate(1000);
    CancelToken cancel = CancelToken::make();
    std::thread sleeper([&] { (void)limiter.Wait(cancel, 100000); });
    std::this_thread::sleep_for(20ms);
    const Steady::time_point before = Steady::now();
    limiter.SetRate(0);  // the sleeper holds no lock, so this returns at once
    EXPECT_TRUE(limiter.Wait(cancel, 1 << 20));
    EXPECT_LT(Steady::now() - before, 1s);
    cancel.cancel();
    sleeper.join();
}

}  // namespace
}  // namespace zarvek

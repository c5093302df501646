/*
 * Checks a byte-rate limiter against a clock that the tests move by hand, so the expected waits
 * are exact values and not measured ones. The table cases advance the clock, reserve bytes and
 * compare the returned wait; the other tests change the rate midway or hand a cancelled token to
 * the waiting call. Each limiter is given its clock by the test, which declares the clock first so
 * that it outlives the limiter.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/cancel.h"
#include "base/clock.h"
#include "content/limiter.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

struct Step {
    Duration advance;  // the clock moves by this much first
    std::int64_t bytes;
    Duration wantWait;
};

struct BucketCase {
    const char* name;
    double rate;
    std::vector<Step> steps;
};

TEST(Limiter, BucketCases) {
    // At rate 2048 the first 1024 bytes leave 1024 owed, a wait of 500 ms. One second brings 2048,
    // which would leave 1024 to spare, but the cap cuts that to 2048 / 4 = 512. Taking 1024 more
    // leaves 512 owed, 250 ms.
    const std::vector<BucketCase> cases = {
        {"a fresh bucket starts empty", 1000, {{0s, 500, 500ms}}},
        {"the burst is capped at a quarter of a second's worth", 1000, {{10s, 250, 0s}, {0s, 1, 1ms}}},
        {"a burst beyond the cap waits for the rest", 1000, {{10s, 300, 50ms}}},
        {"debt is carried to the next reader", 1000, {{0s, 1000, 1s}, {0s, 500, 1500ms}}},
        {"paid debt leaves an empty bucket", 1000, {{0s, 1000, 1s}, {1s, 0, 0s}, {0s, 1, 1ms}}},
        {"time refills the bucket up to the cap", 1000, {{0s, 1000, 1s}, {1250ms, 250, 0s}, {0s, 1, 1ms}}},
        {"the cap applies to the refilled bucket", 2048, {{0s, 1024, 500ms}, {1s, 1024, 250ms}}},
        {"waits are truncated to whole nanoseconds", 3, {{0s, 1, 333333333ns}}},
        {"a zero rate never waits", 0, {{0s, 1 << 30, 0s}, {0s, 1 << 30, 0s}}},
        {"a negative rate never waits", -5, {{0s, 1 << 30, 0s}}},
    };
    for (const BucketCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Limiter limiter(clock);
        limiter.SetRate(c.rate);
        // The steps of a case share one limiter, so their order matters: debt or spare bytes left
        // by one step shape the next wait.
        for (const Step& step : c.steps) {
            clock.advance(step.advance);
            EXPECT_EQ(limiter.reserve(step.bytes), step.wantWait);
        }
    }
}

TEST(Limiter, SetRateZeroLiftsTheLimitAtOnceForTheNextBlock) {
    ManualClock clock;
    Limiter limiter(clock);
    limiter.SetRate(1000);
    EXPECT_EQ(limiter.reserve(5000), 5s);
    limiter.SetRate(0);
    EXPECT_EQ(limiter.rate(), 0);
    EXPECT_EQ(limiter.reserve(5000), 0s);
}

TEST(Limiter, SetRateStartsAFreshBucketWithoutTheOldDebt) {
    ManualClock clock;
    Limiter limiter(clock);
    limiter.SetRate(1000);
    EXPECT_EQ(limiter.reserve(5000), 5s);
    clock.advance(10s);
    limiter.SetRate(2000);
    // Neither the debt nor the ten idle seconds count: the bucket is empty.
    EXPECT_EQ(limiter.reserve(100), 50ms);
}

TEST(Limiter, WaitReturnsAtOnceWhenNothingIsOwed) {
    ManualClock clock;
    Limiter limiter(clock);
    CancelToken cancelled = CancelToken::make();
    cancelled.cancel();
    // No limit, or tokens to spare: no sleep, so even a cancelled token does not matter.
    EXPECT_TRUE(limiter.Wait(cancelled, 1 << 20));
    limiter.SetRate(1000);
    clock.advance(1s);
    // 250 is exactly the cap at rate 1000. One byte more would leave a debt, and then the
    // cancelled token would count.
    EXPECT_TRUE(limiter.Wait(cancelled, 250));
    EXPECT_TRUE(limiterWait(nullptr, cancelled, 1 << 20));
}

TEST(Limiter, AWaitOnACancelledTokenReturnsTheCancellationError) {
    ManualClock clock;
    Limiter limiter(clock);
    limiter.SetRate(1000);
    CancelToken cancelled = CancelToken::make();
    cancelled.cancel();
    auto r = limiter.Wait(cancelled, 100000);  // would sleep 100 s
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().hasKind(ErrorKind::Cancelled));
}

}  // namespace
}  // namespace zarvek

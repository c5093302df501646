#include "content/limiter.h"

#include <algorithm>
#include <chrono>

namespace zarvek {

namespace {

// About 31 years: keeps the conversion to whole nanoseconds, and the sleeper's deadline, from overflowing
// for an absurd rate or block size.
constexpr double kMaxWaitNanoseconds = 1e18;

}  // namespace

void Limiter::SetRate(double bytesPerSecond) {
    MutexLock lock(mu_);
    rate_ = bytesPerSecond;
    tokens_ = 0;
    last_ = clock_.steadyNow();
}

double Limiter::rate() const {
    MutexLock lock(mu_);
    return rate_;
}

Duration Limiter::reserve(std::int64_t n) {
    MutexLock lock(mu_);
    if (!(rate_ > 0)) {
        return Duration::zero();
    }
    SteadyTime now = clock_.steadyNow();
    double elapsed = std::max(0.0, std::chrono::duration<double>(now - last_).count());
    last_ = now;
    // The burst allowance is a quarter of a second's worth; debt (negative tokens) is kept, so the next
    // reader waits for it too and the sum of all readers stays at the rate.
    tokens_ = std::min(tokens_ + elapsed * rate_, rate_ / 4);
    tokens_ -= static_cast<double>(n);
    if (tokens_ >= 0) {
        return Duration::zero();
    }
    double nanoseconds = std::min(-tokens_ / rate_ * 1e9, kMaxWaitNanoseconds);
    return Duration(static_cast<Duration::rep>(nanoseconds));  // truncated to whole nanoseconds
}

Status Limiter::Wait(const CancelToken& cancel, std::int64_t n) {
    // The lock is held only inside reserve: workers sleep in parallel, and SetRate never waits on a sleeper.
    Duration wait = reserve(n);
    if (wait <= Duration::zero()) {
        return {};
    }
    return cancel.sleepFor(wait);
}

}  // namespace zarvek
